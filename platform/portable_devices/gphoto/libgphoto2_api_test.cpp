// The real libgphoto2, through its directory driver: a local folder presented as a camera.
#include "platform/portable_devices/gphoto/libgphoto2_api.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/portable_devices/gphoto/gphoto_backend.hpp"
#include "platform/portable_devices/gphoto/gphoto_ids.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::pd::gphoto {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

struct DirectoryCamera : ::testing::Test {
    testing_support::TempDir tmp;
    fs::path root = tmp.path() / "phone";
    fs::path outside = tmp.path() / "outside";

    DirectoryCamera() {
        write(root / "DCIM" / "Camera" / "IMG_1.jpg", std::string(200'000, 'a'));
        write(root / "DCIM" / "clip.mp4", "mp4");
        write(outside / "secret.jpg", "secret");
    }

    std::shared_ptr<CameraApi> api() {
        auto made = make_libgphoto2_api({.directory_devices = {root.string()}});
        EXPECT_TRUE(made);
        return *made;
    }
};

TEST_F(DirectoryCamera, DetectsOpensListsAndReads) {
    auto a = api();
    auto found = a->detect().value();
    ASSERT_FALSE(found.empty());
    const DetectedCamera cam = found.back();
    EXPECT_EQ(cam.model, kDirectoryModel);
    EXPECT_EQ(cam.port, "disk:" + root.string());
    auto h = std::move(a->open(cam).value());

    const auto storages = h->storages().value();
    ASSERT_EQ(storages.size(), 1u);
    EXPECT_EQ(storages[0].base, "/");
    EXPECT_EQ(h->list("/").value().folders, std::vector<std::string>{"DCIM"});
    EXPECT_EQ(h->list("/DCIM").value().files, std::vector<std::string>{"clip.mp4"});
    const auto info = h->file_info("/DCIM/Camera", "IMG_1.jpg").value();
    EXPECT_EQ(info.size, 200'000u);
    EXPECT_TRUE(info.mtime);
    EXPECT_EQ(info.mime, "image/jpeg");

    // The directory driver has no partial reads and no previews: the backend needs both paths.
    std::vector<std::uint8_t> buf(10);
    EXPECT_EQ(h->read_part("/DCIM/Camera", "IMG_1.jpg", 0, buf).error(), gp::not_supported);
    std::size_t total = 0;
    int pieces = 0;
    ASSERT_TRUE(h->read_all("/DCIM/Camera", "IMG_1.jpg", FileKind::Normal,
                            [&](std::span<const std::uint8_t> p) {
                                total += p.size();
                                ++pieces;
                                return gp::ok;
                            }));
    EXPECT_EQ(total, 200'000u);
    EXPECT_GT(pieces, 1);  // handed over piece by piece, not as one block
    EXPECT_FALSE(h->read_all("/DCIM/Camera", "IMG_1.jpg", FileKind::Preview,
                             [](std::span<const std::uint8_t>) { return gp::ok; }));

    ASSERT_TRUE(h->delete_file("/DCIM", "clip.mp4"));
    EXPECT_FALSE(fs::exists(root / "DCIM" / "clip.mp4"));
}

TEST_F(DirectoryCamera, HostileFolderListsOnlyRegularFilesAndRealFolders) {
    const std::string newline = "new\nline.jpg";
    const std::string latin1 = "caf\xe9.jpg";
    write(root / "DCIM" / newline, "n");
    write(root / "DCIM" / latin1, "l");
    fs::create_symlink(outside / "secret.jpg", root / "DCIM" / "link.jpg");
    fs::create_directory_symlink(outside, root / "DCIM" / "out");
    fs::create_directory_symlink(root, root / "DCIM" / "loop");
    ASSERT_EQ(::mkfifo((root / "DCIM" / "pipe.jpg").c_str(), 0600), 0);

    auto backend = make_gphoto_backend({api(), nullptr});
    auto m = std::move(*backend->create_manager());
    ASSERT_TRUE(m->refresh_device_list());
    const std::string id = m->get_devices().value().back();
    auto d = std::move(*backend->create_device());
    ASSERT_TRUE(d->open(id, {}));
    auto c = std::move(*d->content());
    auto e = std::move(*c->enum_objects("d:/DCIM"));
    const auto ids = e->next(100).value().ids;
    std::vector<std::string> names;
    for (const auto& oid : ids)
        names.push_back(parse_object_id(oid)->path);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"/DCIM/Camera", "/DCIM/" + latin1, "/DCIM/clip.mp4",
                                         "/DCIM/" + newline};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    // Every listed file reads back by its id; the FIFO is never opened.
    auto res = std::move(*c->transfer());
    for (const std::string& name : {newline, latin1}) {
        auto s = res->get_stream(object_id_of({ObjectType::File, "/DCIM/" + name}),
                                 ResourceKey::Default);
        ASSERT_TRUE(s) << name;
        std::vector<std::uint8_t> buf(16);
        EXPECT_EQ((*s)->read(buf), 1u);
    }
    EXPECT_EQ(res->get_stream("f:/DCIM/pipe.jpg", ResourceKey::Default).error().code,
              hr::file_not_found);
    EXPECT_EQ(res->get_stream("f:/DCIM/link.jpg", ResourceKey::Default).error().code,
              hr::file_not_found);
}

}  // namespace
}  // namespace qvx::pd::gphoto
