// A drive copy never writes outside its destination through a link: neither through one that
// stands at a folder name the copy creates or enters (those files fail, naming the folder that
// is the link), nor through a folder swapped for a link while the copy runs (the rest of the
// copy goes on in the folder it opened). The destination itself may be a link the user chose.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "app/external/copy_start.hpp"
#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/language.hpp"

namespace qvx::external {
namespace {

using testing_support::DriveFixture;
using testing_support::Json;
using testing_support::read_file;
using testing_support::write_file;
namespace stdfs = std::filesystem;

// Every entry below `root` (links not followed), folders with a trailing '/'.
std::set<std::string> tree(const stdfs::path& root) {
    std::set<std::string> out;
    if (!stdfs::exists(root))
        return out;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        out.insert(stdfs::relative(e.path(), root).generic_string() +
                   (e.is_directory() && !e.is_symlink() ? "/" : ""));
    return out;
}

struct LinkCase {
    const char* label;
    Json layout;
    std::vector<std::string> real_folders;  // made in the destination first
    const char* link;                       // relative to the destination, to ../outside
    std::vector<std::string> through;       // ids whose copies would go through the link
};

TEST(DriveCopyLinks, ALinkAtAFolderNameStopsTheFilesThatWouldGoThroughIt) {
    shell::override_ui_language(true);
    const LinkCase cases[] = {
        {"by date, the year is the link",
         {{"type", "byDate"}, {"organization", "byYearMonth"}},
         {},
         "2023",
         {"DCIM/100/a.jpg", "DCIM/100/b.jpg"}},
        {"by date, the month is the link",
         {{"type", "byDate"}, {"organization", "byYearMonth"}},
         {"2023"},
         "2023/01",
         {"DCIM/100/a.jpg", "DCIM/100/b.jpg"}},
        {"mirror, the top folder is the link",
         {{"type", "mirrorSource"}},
         {},
         "DCIM",
         {"DCIM/100/a.jpg", "DCIM/100/b.jpg", "DCIM/101/c.jpg"}},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.label);
        DriveFixture f;
        f.file("DCIM/100/a.jpg", "a");
        f.file("DCIM/100/b.jpg", "b");
        f.file("DCIM/101/c.jpg", "c");
        f.file("top.jpg", "t");
        f.scan(f.drive());
        // a and b taken 2023-01-15; c in 2024.
        f.state().external.with([](auto& s) {
            s->items[s->index.at("DCIM/100/a.jpg")].captured = DateTime::from_unix(1673740800);
            s->items[s->index.at("DCIM/100/b.jpg")].captured = DateTime::from_unix(1673740800);
            s->items[s->index.at("DCIM/101/c.jpg")].captured = DateTime::from_unix(1717198200);
        });
        const stdfs::path outside = f.shell().root() / "outside";
        stdfs::create_directories(outside / "01");
        stdfs::create_directories(outside / "100");
        for (const std::string& folder : c.real_folders)
            stdfs::create_directories(f.dest() / folder);
        stdfs::create_directories((f.dest() / c.link).parent_path());
        stdfs::create_symlink(c.real_folders.empty() ? "../outside" : "../../outside",
                              f.dest() / c.link);

        const Json result =
            f.copy({{"ids", {"DCIM/100/a.jpg", "DCIM/100/b.jpg", "DCIM/101/c.jpg", "top.jpg"}},
                    {"destination", f.dest().string()},
                    {"layout", c.layout},
                    {"deleteAfter", true}});
        EXPECT_EQ(tree(outside), (std::set<std::string>{"01/", "100/"}));
        EXPECT_EQ(result["failed"], c.through.size());
        EXPECT_EQ(result["copied"], 4 - c.through.size());
        ASSERT_EQ(result["errors"].size(), c.through.size()) << result.dump();
        for (std::size_t i = 0; i < c.through.size(); ++i) {
            EXPECT_EQ(result["errors"][i]["name"], c.through[i]);
            EXPECT_EQ(
                result["errors"][i]["message"],
                std::string("the folder ") + c.link + " is a link; nothing was copied through it");
            // What was not copied stays on the drive.
            EXPECT_TRUE(stdfs::exists(f.drive() / c.through[i]));
        }
        EXPECT_TRUE(stdfs::is_symlink(f.dest() / c.link));
    }
}

// The same bytes behind a link at a folder name: the copy would refuse that folder, so the check
// counts none of them as copied already (nor their bytes as needing no room), and warns instead.
TEST(DriveCopyLinks, TheCheckCountsNothingBehindALinkTheCopyRefuses) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("DCIM/100/a.jpg", "a");
    f.file("DCIM/100/b.jpg", "bb");
    f.scan(f.drive());
    const stdfs::path outside = f.shell().root() / "outside";
    write_file(outside / "100" / "a.jpg", "a");
    write_file(outside / "100" / "b.jpg", "bb");
    stdfs::create_directories(f.dest());
    stdfs::create_symlink("../outside", f.dest() / "DCIM");

    const Json check =
        f.invoke("qvx_external_check", {{"ids", {"DCIM/100/a.jpg", "DCIM/100/b.jpg"}},
                                        {"destination", f.dest().string()},
                                        {"layout", {{"type", "mirrorSource"}}}})
            .value;
    EXPECT_EQ(check["alreadyCopied"], Json::array()) << check.dump();
    EXPECT_EQ(check["duplicates"], Json::array()) << check.dump();
    ASSERT_EQ(check["warnings"].size(), 2u) << check.dump();
    EXPECT_EQ(check["warnings"][0]["problem"], "folderIsLink");

    const Json result = f.copy({{"ids", {"DCIM/100/a.jpg", "DCIM/100/b.jpg"}},
                                {"destination", f.dest().string()},
                                {"layout", {{"type", "mirrorSource"}}},
                                {"deleteAfter", true}});
    EXPECT_EQ(result["copied"], 0) << result.dump();
    EXPECT_EQ(result["failed"], 2);
    EXPECT_EQ(read_file(f.drive() / "DCIM/100/a.jpg"), "a");
    EXPECT_EQ(read_file(f.drive() / "DCIM/100/b.jpg"), "bb");
}

TEST(DriveCopyLinks, ADestinationThatIsALinkTheUserChoseIsUsed) {
    DriveFixture f;
    f.file("DCIM/100/a.jpg", "a");
    f.scan(f.drive());
    const stdfs::path real = f.shell().root() / "real";
    stdfs::create_directories(real);
    stdfs::create_symlink(real, f.dest());
    const Json result = f.copy({{"ids", {"DCIM/100/a.jpg"}},
                                {"destination", f.dest().string()},
                                {"layout", {{"type", "mirrorSource"}}},
                                {"deleteAfter", false}});
    EXPECT_EQ(result["copied"], 1);
    EXPECT_EQ(read_file(real / "DCIM/100/a.jpg"), "a");
}

// Another program renames the folder the copy writes into and puts a link to a folder outside
// in its place, at a chosen point of the copy: the rest of the copy still goes into the folder
// the copy opened (now under its new name), nothing lands outside, and only sources whose
// copies are there are deleted.
TEST(DriveCopyLinks, AFolderSwappedForALinkMidCopySendsNothingOutside) {
    constexpr int kPhotos = 40;
    for (const int swap_at : {3, 20, 41}) {
        SCOPED_TRACE("swapped at reading " + std::to_string(swap_at));
        DriveFixture f;
        CopyRequest r;
        for (int i = 0; i < kPhotos; ++i) {
            const std::string id = "DCIM/100/IMG_" + std::to_string(1000 + i) + ".jpg";
            f.file(id, "photo " + std::to_string(i));
            r.ids.push_back(id);
        }
        f.scan(f.drive());
        const stdfs::path outside = f.shell().root() / "outside";
        stdfs::create_directories(outside / "100");
        r.destination = f.dest().string();
        r.layout.type = ExternalCopyLayout::Type::mirror_source;
        r.delete_after = true;
        r.now = [dest = f.dest(), swap_at, readings = std::make_shared<std::atomic<int>>(0)] {
            const int reading = ++*readings;
            if (reading == swap_at) {
                stdfs::rename(dest / "DCIM", dest / "DCIM.moved");
                stdfs::create_symlink("../outside", dest / "DCIM");
            }
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(reading * 100));
        };
        ASSERT_TRUE(start_external_copy(f.shell().app(), std::move(r)));
        f.wait_done("qvx://external-copy-done", 1);
        const Json result = f.host().events("qvx://external-copy-done").back().value["result"];

        EXPECT_EQ(tree(outside), (std::set<std::string>{"100/"}));
        EXPECT_EQ(result["copied"], kPhotos) << result.dump();
        EXPECT_EQ(result["failed"], 0);
        for (int i = 0; i < kPhotos; ++i) {
            const std::string name = "IMG_" + std::to_string(1000 + i) + ".jpg";
            EXPECT_EQ(read_file(f.dest() / "DCIM.moved/100" / name), "photo " + std::to_string(i))
                << name;
            EXPECT_FALSE(stdfs::exists(f.drive() / "DCIM/100" / name)) << name;
        }
    }
}

}  // namespace
}  // namespace qvx::external
