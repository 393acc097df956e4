/*
 * Tests what the page is told before a download starts: the sizes and name clashes of the selected
 * items against a folder on disk, and the destination proposed in advance. Each test works in its
 * own temporary folder and settings, so the expected values follow from entries it has just
 * created there.
 */
#include "app/download/download_check.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.hpp"

namespace qvx::download {
namespace {

TEST(DownloadCheck, ClashesAreWhatExistsUnderTheSafeName) {
    qvx::testing_support::TempDir dir;
    const std::string dest = dir.path().string();
    std::ofstream(dir.path() / "a_b.jpg") << "12345";
    // The link's target is not created, so a check that followed links would find nothing here and
    // miss the clash.
    std::filesystem::create_directory_symlink(dir.path() / "nowhere", dir.path() / "link.jpg");
    std::ofstream(dir.path() / "Cafe\u0301.jpg") << "x";
    device::DeviceItem colon{"1", "a:b.jpg", "", 3, std::nullopt, std::nullopt, std::nullopt};
    device::DeviceItem link{"2",          "link.jpg",  "", std::nullopt, DateTime::from_unix(-1, 5),
                            std::nullopt, std::nullopt};
    device::DeviceItem composed{"3",          "Caf\u00e9.jpg", "",          1,
                                std::nullopt, std::nullopt,    std::nullopt};
    const host::Json check = build_download_check(dest, {&colon, &link, &composed});
    // The known sizes 3 and 1 add up to 4; the link has no size, so it adds nothing to the sum and
    // is counted as unknown instead.
    EXPECT_EQ(check["selectedBytes"], 4);
    EXPECT_EQ(check["unknownSizeCount"], 1);
    const host::Json& d = check["duplicates"];
    ASSERT_EQ(d.size(), 2u);  // another normalisation is another name on disk
    EXPECT_EQ(d[0]["name"], "a_b.jpg");
    EXPECT_EQ(d[0]["existingSize"], 5);
    EXPECT_EQ(d[0]["incomingModified"], nullptr);
    EXPECT_EQ(d[1]["existingPath"], dest + "/link.jpg");
    EXPECT_EQ(d[1]["existingSize"], nullptr);  // a dangling link cannot be read through
    EXPECT_EQ(d[1]["existingModified"], nullptr);
    EXPECT_EQ(d[1]["incomingModified"], "1969-12-31T23:59:59Z");  // created, dropped earlier

    EXPECT_EQ(join_destination_text("/d/", "a"), "/d/a");
    EXPECT_EQ(join_destination_text("/d", "a"), "/d/a");
}

TEST(DownloadCheck, EmptySelectionAndNoDestination) {
    qvx::testing_support::TempDir dir;
    const host::Json check = build_download_check((dir.path() / "x/y").string(), {});
    EXPECT_EQ(check["exists"], false);
    EXPECT_EQ(check["selectedCount"], 0);
    EXPECT_EQ(check["duplicates"], host::Json::array());
    // With nothing to copy, the answer turns on free space being nonzero, so the test need not
    // know how much the machine has.
    EXPECT_EQ(check["fits"], check["freeBytes"] != 0);
}

TEST(DownloadPreset, ProposesOnlyAnExistingFolder) {
    qvx::testing_support::TempDir dir;
    shell::Settings s;
    s.last_download_destination = dir.path().string();
    s.fixed_download_destination = (dir.path() / "gone").string();
    // The last destination exists, yet in "ask" mode no path is proposed.
    EXPECT_EQ(download_preset(s).dump(), R"({"mode":"ask","path":null})");
    s.download_destination_mode = shell::DestinationMode::last;
    EXPECT_EQ(download_preset(s)["path"], dir.path().string());
    s.download_destination_mode = shell::DestinationMode::fixed;
    EXPECT_EQ(download_preset(s)["path"], nullptr);
    // The fixed path now exists, but as a regular file, which must not be proposed as a folder.
    std::ofstream(dir.path() / "gone") << "a file";
    EXPECT_EQ(download_preset(s)["path"], nullptr);
    s.fixed_download_destination = "";
    EXPECT_EQ(download_preset(s)["mode"], "fixed");
}

}  // namespace
}  // namespace qvx::download
