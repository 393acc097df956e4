// The real libgphoto2, through its directory driver: a local folder presented as a camera.
#include "platform/portable_devices/gphoto/libgphoto2_api.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <gphoto2/gphoto2-port-log.h>

#include <fstream>
#include <set>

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

// The library's module loader is not safe from two threads at once: every call that loads or
// unloads modules runs under the one module lock. Its own debug log names the function that
// is working, on the thread doing it, so the test asks the lock from inside the log.
TEST_F(DirectoryCamera, ModuleLoadsAndUnloadsRunUnderTheModuleLock) {
    struct Seen {
        std::set<std::string> held;
        std::set<std::string> unheld;
    } seen;
    const int id = gp_log_add_func(
        GP_LOG_DEBUG,
        [](GPLogLevel, const char* domain, const char*, void* data) {
            auto* s = static_cast<Seen*>(data);
            (libgphoto2_module_lock().held_by_this_thread() ? s->held : s->unheld)
                .insert(domain ? domain : "");
        },
        &seen);
    ASSERT_GE(id, 0);
    {
        auto a = api();
        auto found = a->detect().value();
        auto h = a->open(found.back());
        ASSERT_TRUE(h);
        EXPECT_TRUE(h.value()->list("/"));
    }  // the camera is released, then the wrapper
    gp_log_remove_func(id);
    if (!seen.held.contains("gp_camera_init"))
        GTEST_SKIP() << "this libgphoto2 writes no debug log; nothing to check against";
    const char* loaders[] = {"gp_camera_init",
                             "gp_camera_exit",
                             "gp_camera_free",
                             "gp_port_info_list_load",
                             "gp_abilities_list_load",
                             "gp_abilities_list_load_dir",
                             "gp_abilities_list_detect",
                             "gp_port_set_info",
                             "gp_port_free",
                             "gp_port_close"};
    for (const char* domain : loaders)
        EXPECT_FALSE(seen.unheld.contains(domain)) << domain << " ran outside the module lock";
    EXPECT_TRUE(seen.held.contains("gp_camera_exit"));
}

// A closing session ends what the camera is doing and refuses what comes after.
TEST_F(DirectoryCamera, AClosingSessionCancelsTheCameraCalls) {
    auto a = api();
    auto h = std::move(a->open(a->detect().value().back()).value());
    auto signal = std::make_shared<AbortSignal>();
    h->watch_abort(signal);
    EXPECT_TRUE(h->list("/"));
    // The cancel of the running operation reaches the library's own work (its cancel hook),
    // and that operation only.
    signal->operation.store(std::make_shared<std::atomic<bool>>(true));
    EXPECT_EQ(h->list("/DCIM").error(), gp::cancel);
    signal->operation.store(nullptr);
    EXPECT_TRUE(h->list("/DCIM"));
    signal->closing.store(true);
    EXPECT_EQ(h->list("/DCIM").error(), gp::cancel);
    std::uint8_t buf[16];
    EXPECT_EQ(h->read_part("/DCIM", "clip.mp4", 0, buf).error(), gp::cancel);
    EXPECT_EQ(
        h->read_all("/DCIM", "clip.mp4", FileKind::Normal, [](auto) { return gp::ok; }).error(),
        gp::cancel);
}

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

    // The model table let go once the camera opened is read again when next needed: the camera
    // is still found, and opens a second time beside the first.
    const auto again = a->detect().value();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back().port, cam.port);
    auto second = a->open(again.back());
    ASSERT_TRUE(second);
    EXPECT_EQ(second.value()->list("/DCIM/Camera").value().files,
              std::vector<std::string>{"IMG_1.jpg"});
}

// A JPEG whose EXIF block holds `thumbnail` as its thumbnail (IFD1's JPEG offset and length),
// which the library gives as the file's preview.
std::string jpeg_with_thumbnail(const std::string& thumbnail) {
    std::string tiff = std::string("II*\0\x08\0\0\0", 8);
    const auto le = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            tiff.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    le(0, 2);   // IFD0 at 8: no entries,
    le(14, 4);  // then IFD1 at 14
    le(2, 2);
    for (const std::uint32_t tag : {0x0201u, 0x0202u}) {  // its offset (44) and length
        le(tag, 2);
        le(4, 2);
        le(1, 4);
        le(tag == 0x0201u ? 44 : static_cast<std::uint32_t>(thumbnail.size()), 4);
    }
    le(0, 4);
    tiff += thumbnail;
    const std::size_t length = tiff.size() + 8;
    std::string out = "\xFF\xD8\xFF\xE1";
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
    out += std::string("Exif\0\0", 6) + tiff;
    out += std::string("\xFF\xDA\0\x08\x01\x01\0\0\x3F\0", 10) + std::string(64, 'U') + "\xFF\xD9";
    return out;
}

// The library keeps every preview it reads for as long as it holds the folder's listing; the
// handle lets go of each at once: a preview read again comes from the file (here changed in
// between), not from the library's memory. The files stay as they were to the library: the
// folder lists each file once, and files read whole.
TEST_F(DirectoryCamera, PreviewsAreReadFromTheFileEachTime) {
    const fs::path folder = root / "DCIM" / "Camera";
    std::vector<std::string> thumbs(3);
    const auto make = [&](char fill) {
        for (int i = 0; i < 3; ++i) {
            thumbs[i] = "\xFF\xD8\xFF" + std::string(3000 + i, static_cast<char>(fill + i));
            write(folder / ("P" + std::to_string(i) + ".jpg"), jpeg_with_thumbnail(thumbs[i]));
        }
    };
    make('a');
    auto a = api();
    auto h = std::move(a->open(a->detect().value().back()).value());
    const auto preview = [&](const std::string& name) {
        std::string got;
        auto r = h->read_all("/DCIM/Camera", name, FileKind::Preview,
                             [&](std::span<const std::uint8_t> p) {
                                 got.append(reinterpret_cast<const char*>(p.data()), p.size());
                                 return gp::ok;
                             });
        return r ? got : std::string("failed");
    };
    for (const char fill : {'a', 'x'}) {
        if (fill != 'a')
            make(fill);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(preview("P" + std::to_string(i) + ".jpg") == thumbs[i]) << fill << i;
    }

    auto files = h->list("/DCIM/Camera").value().files;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"IMG_1.jpg", "P0.jpg", "P1.jpg", "P2.jpg"}));
    EXPECT_EQ(h->file_info("/DCIM/Camera", "P1.jpg").value().size,
              fs::file_size(folder / "P1.jpg"));
    std::size_t total = 0;
    ASSERT_TRUE(h->read_all("/DCIM/Camera", "P2.jpg", FileKind::Normal,
                            [&](std::span<const std::uint8_t> p) {
                                total += p.size();
                                return gp::ok;
                            }));
    EXPECT_EQ(total, fs::file_size(folder / "P2.jpg"));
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
