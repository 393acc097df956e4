// For tests of a drive copy made again onto copies already at the destination: a table of
// destinations that hold a photo's very bytes (with its time, an hour off, the time the copy was
// made, under a "_dupN" form) and one that holds another photo of the same name, size and time,
// each run through the check and the copy as the page does, with and without deletion, into a
// destination folder the caller chooses (a folder on the build's disk, a card's).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/language.hpp"
#include "platform/fs.hpp"

namespace qvx::external::testing_support {

// Every regular file directly in `folder` (name -> bytes).
inline std::map<std::string, std::string> files_in(const stdfs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : stdfs::directory_iterator(folder))
        if (e.is_regular_file())
            out[e.path().filename().string()] = read_file(e.path());
    return out;
}

inline std::int64_t modified_ns(const stdfs::path& file) {
    const auto st = fs::stat(file, false);
    return st ? st->times.modified_ns : 0;
}

// Runs the table into `destination` (made afresh for each case, removed after it).
inline void run_already_there_table(const stdfs::path& destination) {
    constexpr std::int64_t kSecond = 1'000'000'000;
    constexpr std::int64_t kTaken = 1'600'000'000 * kSecond;  // even: a FAT card keeps it
    const std::string photo = "the photo's own bytes";
    const std::string other = "another photo of that";  // the same size, other bytes
    ASSERT_EQ(photo.size(), other.size());
    struct Row {
        const char* what;
        std::string name;  // the name holding the photo's bytes at the destination
        // time of that copy from the photo's: an offset, or none for the time it was written
        std::optional<std::int64_t> offset;
        bool other_photo = false;  // the control: another photo, same name, size and time
    };
    const std::vector<Row> rows = {
        {"same time", "IMG_0001.JPG", 0},
        {"an hour off", "IMG_0001.JPG", 3600 * kSecond},
        {"the copy's own time", "IMG_0001.JPG", std::nullopt},
        {"a _dupN form an hour off", "IMG_0001_dup2.JPG", -3600 * kSecond},
        {"another photo of the same name, size and time", "IMG_0001.JPG", 0, true},
    };
    bool english = false;
    for (const Row& row : rows) {
        for (const bool delete_after : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (delete_after ? ", with deletion" : ""));
            english = !english;
            shell::override_ui_language(english);
            DriveFixture f;
            f.file("DCIM/IMG_0001.JPG", photo);
            ASSERT_TRUE(fs::set_times(f.drive() / "DCIM/IMG_0001.JPG", kTaken, kTaken));
            f.scan(f.drive());
            std::error_code ec;
            stdfs::remove_all(destination, ec);
            stdfs::create_directories(destination);
            std::map<std::string, std::string> before;
            if (row.name != "IMG_0001.JPG") {
                // The name itself holds another photo of another size.
                write_file(destination / "IMG_0001.JPG", "a photo of another size");
                before["IMG_0001.JPG"] = "a photo of another size";
            }
            write_file(destination / row.name, row.other_photo ? other : photo);
            before[row.name] = row.other_photo ? other : photo;
            if (row.offset) {
                ASSERT_TRUE(fs::set_times(destination / row.name, kTaken + *row.offset,
                                          kTaken + *row.offset));
            }

            const Json ids = {"DCIM/IMG_0001.JPG"};
            const Json layout = {{"type", "flat"}};
            const Json check =
                f.invoke("qvx_external_check",
                         {{"ids", ids}, {"destination", destination.string()}, {"layout", layout}})
                    .value;
            // The photo's bytes are never asked about: the check counts them as copied. Another
            // photo of the same name, size and time is no copy of it: a clash, not counted.
            if (row.other_photo) {
                ASSERT_EQ(check["duplicates"].size(), 1u) << check.dump();
                EXPECT_EQ(check["duplicates"][0]["target"], "IMG_0001.JPG") << check.dump();
                EXPECT_EQ(check["alreadyCopied"], Json::array()) << check.dump();
            } else {
                EXPECT_EQ(check["duplicates"], Json::array()) << check.dump();
                EXPECT_EQ(check["alreadyCopied"], ids) << check.dump();
            }
            // The page's own answer where the check showed a clash ("keep both", preselected)
            // changes nothing for a file already there.
            const Json resolutions =
                delete_after ? Json{{"DCIM/IMG_0001.JPG", "keepBoth"}} : Json(nullptr);
            const Json result = f.copy({{"ids", ids},
                                        {"destination", destination.string()},
                                        {"layout", layout},
                                        {"deleteAfter", delete_after},
                                        {"resolutions", resolutions}});
            EXPECT_EQ(result["failed"], 0) << result.dump();
            EXPECT_EQ(result["deleted"], delete_after ? 1 : 0) << result.dump();
            EXPECT_EQ(result["errors"], Json::array()) << result.dump();
            if (row.other_photo) {
                // Both photos kept.
                EXPECT_EQ(result["copied"], 1) << result.dump();
                EXPECT_EQ(result["copiedFiles"], Json({"IMG_0001_dup2.JPG"})) << result.dump();
                before["IMG_0001_dup2.JPG"] = photo;
            } else {
                EXPECT_EQ(result["copied"], 0) << result.dump();
                EXPECT_EQ(result["alreadyCopiedFiles"], Json({row.name})) << result.dump();
            }
            EXPECT_EQ(files_in(destination), before);
            // The photo's copy carries the photo's time, whatever time it was found with.
            const std::string copy = row.other_photo ? "IMG_0001_dup2.JPG" : row.name;
            EXPECT_LE(std::llabs(modified_ns(destination / copy) - kTaken), 2 * kSecond) << copy;
            EXPECT_EQ(stdfs::exists(f.drive() / "DCIM/IMG_0001.JPG"), !delete_after);
            stdfs::remove_all(destination, ec);
        }
    }
}

}  // namespace qvx::external::testing_support
