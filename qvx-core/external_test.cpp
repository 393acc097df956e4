/*
 * Checks target paths, path containment, normalising, listing filters and the JSON form. Target
 * paths depend on the local day, so that test fixes the time zone around its checks; the
 * containment and normalising tests build real folders, as links and missing parts are settled by
 * the file system.
 */
#include "qvx-core/external.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/testing/temp_dir.hpp"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing_support::TempDir;

// Puts the process in a fixed time zone for one test and restores the previous one.
class ScopedTimeZone {
  public:
    // The old value is copied into a string because `setenv` may invalidate the pointer from
    // `getenv`. `tzset` makes the C library take up the new zone. The setting holds for the whole
    // process, so no other thread should use local time meanwhile.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // A variable that was unset is removed again, since an empty TZ is not the same as none.
    ~ScopedTimeZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::optional<std::string> old_;
};

ExternalCopyLayout by_date(OrganizationMode mode) {
    return {ExternalCopyLayout::Type::by_date, mode};
}

// One instant is laid out in two zones on either side of midnight, which shows that the folder
// follows the local day and not the UTC one.
TEST(ExternalTargetPath, LayoutsAcrossLocalMidnight) {
    // 2024-05-01 23:30 UTC: 2024-05-02 at UTC+2, still 2024-05-01 at UTC-3.
    const DateTime late = DateTime::from_unix(1714606200);
    const ExternalListingEntry dated{"DCIM/100APPLE/IMG_1.JPG", late};
    const ExternalListingEntry undated{"DCIM/100APPLE/IMG_1.JPG", std::nullopt};
    const ExternalCopyLayout flat{ExternalCopyLayout::Type::flat};
    const ExternalCopyLayout mirror{ExternalCopyLayout::Type::mirror_source};
    {
        ScopedTimeZone tz("QVX-2");  // POSIX form: two hours east of UTC
        struct Case {
            ExternalListingEntry entry;
            ExternalCopyLayout layout;
            std::string target;
        };
        // The name stands alone in four ways here besides the flat layout: no folder in the path,
        // only a leading slash, no organization, and no capture date.
        const std::vector<Case> cases = {
            {dated, flat, "IMG_1.JPG"},
            {dated, mirror, "DCIM/100APPLE/IMG_1.JPG"},
            {{"IMG_1.JPG", late}, mirror, "IMG_1.JPG"},
            {{"/IMG_1.JPG", late}, mirror, "IMG_1.JPG"},
            {dated, by_date(OrganizationMode::none), "IMG_1.JPG"},
            {undated, by_date(OrganizationMode::by_day), "IMG_1.JPG"},
            {dated, by_date(OrganizationMode::by_day), "2024-05-02/IMG_1.JPG"},
            {dated, by_date(OrganizationMode::by_year_month), "2024/05/IMG_1.JPG"},
            {dated, by_date(OrganizationMode::by_year_month_day), "2024/05/02/IMG_1.JPG"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(external_target_path(c.entry, c.layout), c.target) << c.entry.path;
    }
    {
        // POSIX signs run against the usual ones: "+3" is UTC-3, where 23:30 UTC is 20:30 of the
        // same day.
        ScopedTimeZone tz("QVX+3");  // three hours west of UTC
        EXPECT_EQ(external_target_path(dated, by_date(OrganizationMode::by_day)),
                  "2024-05-01/IMG_1.JPG");
        // By month and day gives two levels, the month folder "2024-05" and the day "01" inside
        // it.
        EXPECT_EQ(external_target_path(dated, by_date(OrganizationMode::by_month_day)),
                  "2024-05/01/IMG_1.JPG");
    }
}

TEST(RelativePathWithin, WholeComponentsCaseInsensitive) {
    TempDir dir;
    const stdfs::path photos = dir.path() / "Photos";
    stdfs::create_directories(photos / "Out");
    stdfs::create_directories(dir.path() / "Photos2");
    stdfs::create_directories(dir.path() / "Other");
    // A second way into Photos, used below once in the path and once in the base.
    stdfs::create_directory_symlink(photos, dir.path() / "Link");

    // "photos" does not exist on this case-sensitive file system; the comparison still treats
    // it as the same folder on purpose.
    EXPECT_EQ(relative_path_within(photos / "Out", dir.path() / "photos"), "Out");
    // The same place gives a present but empty string, which callers must tell apart from none.
    EXPECT_EQ(relative_path_within(photos, photos), "");
    // Joining "" adds a trailing separator, whose empty component must not count.
    EXPECT_EQ(relative_path_within(photos / "." / "Out" / "", photos), "Out");
    // Photos2 begins with the text "Photos" but is another folder.
    EXPECT_EQ(relative_path_within(dir.path() / "Photos2", photos), std::nullopt);
    // The path passes through Photos yet leaves it again, so the ".." must go before the
    // comparison.
    EXPECT_EQ(relative_path_within(photos / ".." / "Other", photos), std::nullopt);
    // Neither New nor Sub exists; a destination still to be created must be placed all the same.
    EXPECT_EQ(relative_path_within(photos / "New" / "Sub", photos), "New/Sub");
    EXPECT_EQ(relative_path_within(dir.path(), photos), std::nullopt);
    // Links are resolved: a folder reached through a link lies inside its target.
    EXPECT_EQ(relative_path_within(dir.path() / "Link" / "Out", photos), "Out");
    EXPECT_EQ(relative_path_within(photos / "Out" / "x", dir.path() / "Link"), "Out/x");
}

TEST(NormalizePath, LexicalThenResolvedAsFarAsItExists) {
    TempDir dir;
    stdfs::create_directories(dir.path() / "a");
    // The temporary folder may itself be reached through a link, so the expected path starts from
    // its canonical form.
    const stdfs::path real = stdfs::canonical(dir.path());
    EXPECT_EQ(normalize_path(dir.path() / "a" / ".." / "b" / "." / "c"), real / "b" / "c");
    EXPECT_EQ(normalize_path("/../.."), stdfs::path("/"));
    EXPECT_EQ(normalize_path(""), stdfs::path());
}

TEST(NextOutsidePrefix, SkipsEntriesInsideTheFolder) {
    // With the prefix "out/", the first two are inside whatever their case. "outside/c.jpg" lacks
    // the slash after "out", "a/out/d.jpg" has the folder deeper down, and "out" is a file of that
    // name.
    const std::vector<ExternalListingEntry> listing = {
        {"Out/a.jpg", std::nullopt},   {"OUT/sub/b.jpg", std::nullopt}, {"outside/c.jpg", {}},
        {"a/out/d.jpg", std::nullopt}, {"out", std::nullopt},
    };
    ListingCursor cursor{listing};
    std::vector<std::string> yielded;
    while (auto e = next_outside_prefix(cursor, "out/"))
        yielded.push_back(e->path);
    EXPECT_EQ(yielded, (std::vector<std::string>{"outside/c.jpg", "a/out/d.jpg", "out"}));
    // The cursor has run to the end, and asking again must give none rather than start over.
    EXPECT_EQ(cursor.position, listing.size());
    EXPECT_EQ(next_outside_prefix(cursor, "out/"), std::nullopt);
}

TEST(RelativeItemPath, JoinsWithSlash) {
    EXPECT_EQ(relative_item_path("", "a.jpg"), "a.jpg");
    EXPECT_EQ(relative_item_path("DCIM/100", "a.jpg"), "DCIM/100/a.jpg");
}

// "organization" is written for the date layout alone; the other two leave it out. The strings
// also fix the order of the keys.
TEST(ExternalCopyLayout, JsonForm) {
    EXPECT_EQ(nlohmann::ordered_json(ExternalCopyLayout{}).dump(), R"({"type":"flat"})");
    EXPECT_EQ(
        nlohmann::ordered_json(ExternalCopyLayout{ExternalCopyLayout::Type::mirror_source}).dump(),
        R"({"type":"mirrorSource"})");
    EXPECT_EQ(nlohmann::ordered_json(by_date(OrganizationMode::by_year)).dump(),
              R"({"type":"byDate","organization":"byYear"})");
}

}  // namespace
}  // namespace qvx
