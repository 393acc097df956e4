// The names a drive copy writes, at and around the limit of a name (255 bytes), for letters of
// one to eight bytes: "keep new" puts the incoming photo over exactly the file the clash showed
// or, when its temporary cannot be named whole, tells so and touches nothing; "keep both" and
// twins of one name land under "_dupN" forms cut to fit.
#include <gtest/gtest.h>

#include <set>

#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/language.hpp"
#include "platform/fs.hpp"
#include "qvx-core/name_fit.hpp"
#include "qvx-core/plan.hpp"

namespace qvx::external {
namespace {

using testing_support::DriveFixture;
using testing_support::Json;
using testing_support::read_file;
using testing_support::write_file;
namespace stdfs = std::filesystem;

std::string repeated(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += unit;
    return out;
}

std::set<std::string> names_in(const stdfs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}

TEST(DriveCopyNames, LongNamesAreWrittenAsPlannedInEveryAnswer) {
    shell::override_ui_language(true);
    const std::vector<std::pair<const char*, std::string>> letters = {
        {"ascii", "a"},
        {"two bytes", "\u00e9"},
        {"three bytes", "\u65e5"},
        {"decomposed accent", "e\u0301"},
        {"emoji", "\U0001F44D\U0001F3FD"},
    };
    for (const auto& [what, unit] : letters) {
        for (const std::size_t bytes : {200, 242, 246, 251, 255}) {
            SCOPED_TRACE(::testing::Message() << what << ", " << bytes << " bytes");
            const auto name_of = [&](char first) {
                return first + repeated(unit, (bytes - 5) / unit.size()) + ".jpg";
            };
            const std::string n = name_of('n');
            const std::string b = name_of('b');
            const std::string t = name_of('t');
            DriveFixture f;
            f.file("A/" + n, "new photo");
            f.file("A/" + b, "both photo");
            f.file("A/" + t, "twin one");
            f.file("B/" + t, "twin two");
            f.scan(f.drive());
            write_file(f.dest() / n, "old photo");
            write_file(f.dest() / b, "old both");
            std::set<std::string> want{n, b, t};

            const Json result =
                f.copy({{"ids", {"A/" + n, "A/" + b, "A/" + t, "B/" + t}},
                        {"destination", f.dest().string()},
                        {"layout", {{"type", "flat"}}},
                        {"deleteAfter", false},
                        {"resolutions", {{"A/" + n, "keepIncoming"}, {"A/" + b, "keepBoth"}}}});

            const std::string b2 = fitting_duplicate_name(b, 2);
            const std::string t2 = fitting_duplicate_name(t, 2);
            want.insert({b2, t2});
            // The replacement is written whole under its temporary first, or not at all.
            const bool replaces = replacement_temporary_name(n).size() <= kLongestNameBytes;
            EXPECT_EQ(result["copied"], replaces ? 4 : 3) << result.dump();
            EXPECT_EQ(result["failed"], replaces ? 0 : 1) << result.dump();
            EXPECT_EQ(result["copiedFiles"], replaces ? Json({n, b2, t, t2}) : Json({b2, t, t2}));
            if (replaces)
                EXPECT_EQ(result["errors"], Json::array());
            else
                EXPECT_EQ(result["errors"],
                          Json::array({{{"name", "A/" + n},
                                        {"message", "replace " + n +
                                                        ": the name is too long to write the new "
                                                        "photo beside the old one before it "
                                                        "replaces it; nothing was changed. Choose "
                                                        "keep both"}}}));
            EXPECT_EQ(names_in(f.dest()), want);
            EXPECT_EQ(read_file(f.dest() / n), replaces ? "new photo" : "old photo");
            EXPECT_EQ(read_file(f.dest() / b), "old both");
            EXPECT_EQ(read_file(f.dest() / b2), "both photo");
            EXPECT_EQ(read_file(f.dest() / t), "twin one");
            EXPECT_EQ(read_file(f.dest() / t2), "twin two");
        }
    }
}

// A photo given back under a "_dup2" form cut from a long name (set aside at a kill while that
// name was taken on the drive) is known at the destination under the name the form was made
// from, or any form of that name, and is not copied again; a photo of other bytes still is.
TEST(DriveCopyNames, APhotoUnderACutDupNameIsKnownUnderTheNameItWasMadeFrom) {
    shell::override_ui_language(true);
    constexpr std::int64_t kTime = 1'600'000'000'000'000'000;
    for (const std::string unit : {"a", "\u00e9", "e\u0301", "\U0001F44D\U0001F3FD"}) {
        const std::string whole = repeated(unit, 251 / unit.size()) + ".jpg";
        const std::string given_back = fitting_duplicate_name(whole, 2);
        ASSERT_NE(given_back, duplicate_name(whole, 2));
        struct Row {
            const char* what;
            std::string there;  // the name the photo's bytes lie under at the destination
            bool copied;
        };
        const std::vector<Row> rows = {
            {"under the name it was made from", whole, false},
            {"under another form of that name", fitting_duplicate_name(whole, 3), false},
            {"other bytes there", whole, true},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(::testing::Message() << unit << ": " << row.what);
            DriveFixture f;
            f.file("DCIM/" + given_back, "the photo");
            ASSERT_TRUE(fs::set_times(f.drive() / "DCIM" / given_back, kTime, kTime));
            f.scan(f.drive());
            write_file(f.dest() / row.there, row.copied ? "one photo" : "the photo");
            ASSERT_TRUE(fs::set_times(f.dest() / row.there, kTime, kTime));
            const Json ids = {"DCIM/" + given_back};
            const Json result = f.copy({{"ids", ids},
                                        {"destination", f.dest().string()},
                                        {"layout", {{"type", "flat"}}},
                                        {"deleteAfter", false},
                                        {"resolutions", nullptr}});
            EXPECT_EQ(result["failed"], 0) << result.dump();
            EXPECT_EQ(result["copied"], row.copied ? 1 : 0) << result.dump();
            EXPECT_EQ(result["alreadyCopiedFiles"], row.copied ? Json::array() : Json({row.there}))
                << result.dump();
            std::set<std::string> want{row.there};
            if (row.copied)
                want.insert(given_back);
            EXPECT_EQ(names_in(f.dest()), want);
        }
    }
}

}  // namespace
}  // namespace qvx::external
