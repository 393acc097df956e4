// Differential check against exiftool: over a corpus of real files made by ffmpeg, heif-enc
// and exiftool, the date we read must be the one our rules take from the tags exiftool
// reports. The rules are restated here in their plainest form so that the check does not lean
// on the reader's own parsing. Skipped only when one of the tools is not installed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/dates.hpp"
#include "qvx-core/names.hpp"

namespace qvx {
namespace {

// Given to both the reader and the restated rules, so times without an offset do not depend on the
// time zone of the machine running the test.
constexpr std::int32_t kFixedOffset = 3600;

// An unset PATH is read as an empty one and finds nothing; empty entries in it are skipped.
bool on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The environment variable wins when it is set and not empty. Otherwise two steps up from this
// source file, out of `qvx-core`, give the root under which the corpus script is found.
std::filesystem::path source_dir() {
    if (const char* env = std::getenv("QVX_SOURCE_DIR"); env && *env)
        return env;
    return std::filesystem::path(__FILE__).parent_path().parent_path();
}

// Runs a shell command line; returns its exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
    std::string out;
    // Error output is joined to the normal output, so a failed assertion can show the tool's own
    // message.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, "popen failed"};
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    return {::pclose(pipe), out};
}

// Single quotes keep spaces and characters such as `$` literal for the shell.
std::string quoted(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

// Seconds since 1970 on the clock the text was written by, with no zone applied: "1970:01:02
// 00:00:01" gives 86400 + 1 = 86401. The whole text must match, apart from spaces around it.
std::optional<std::int64_t> oracle_date(std::string text) {
    static const std::regex pattern(R"(^\s*(\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2}):(\d{2})\s*$)");
    std::smatch m;
    if (!std::regex_match(text, m, pattern))
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year{std::stoi(m[1])}, month{unsigned(std::stoi(m[2]))},
                             day{unsigned(std::stoi(m[3]))}};
    const int h = std::stoi(m[4]), mi = std::stoi(m[5]), s = std::stoi(m[6]);
    // The pattern checks digits alone, so this rejects what is no real date: "0000:00:00 00:00:00"
    // matches it but has month 0, and 30 February fails too.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    return sys_days{ymd}.time_since_epoch().count() * 86400 + h * 3600 + mi * 60 + s;
}

// Seconds east of UTC: "+09:30" gives 32400 + 1800 = 34200, "-0330" gives -12600, and "+09" counts
// as zero minutes. "+24:00" matches the pattern but is out of range, so it gives none.
std::optional<std::int32_t> oracle_offset(std::string text) {
    static const std::regex pattern(R"(^\s*(?:(Z)|([+-])(\d{2})(?::?(\d{2}))?)\s*$)");
    std::smatch m;
    if (!std::regex_match(text, m, pattern))
        return std::nullopt;
    // Must come before the digits are read: with "Z" the hour group is empty and `stoi` would
    // throw.
    if (m[1].matched)
        return 0;
    const int h = std::stoi(m[3]), mi = m[4].matched ? std::stoi(m[4]) : 0;
    if (h > 23 || mi > 59)
        return std::nullopt;
    return (m[2] == "-" ? -1 : 1) * (h * 3600 + mi * 60);
}

std::optional<std::string> tag(const nlohmann::json& entry, const std::string& key) {
    if (!entry.contains(key))
        return std::nullopt;
    const auto& v = entry.at(key);
    // A value that is not a JSON string, such as a bare number, is turned back into its text so
    // that the patterns can judge it.
    return v.is_string() ? v.get<std::string>() : v.dump();
}

std::optional<DateTime> expected_exif(const nlohmann::json& entry) {
    // Order matters: the original time is preferred. exiftool reports DateTimeDigitized under the
    // name CreateDate, hence the unequal names in the second pair.
    const std::pair<const char*, const char*> pairs[] = {
        {"EXIF:DateTimeOriginal", "EXIF:OffsetTimeOriginal"},
        {"EXIF:CreateDate", "EXIF:OffsetTimeDigitized"},
    };
    for (const auto& [date_key, offset_key] : pairs) {
        const auto date_text = tag(entry, date_key);
        const auto wall = date_text ? oracle_date(*date_text) : std::nullopt;
        // An unusable date gives way to the next pair, while an unusable offset does not: the date
        // is kept and placed in the fixed offset.
        if (!wall)
            continue;
        const auto offset_text = tag(entry, offset_key);
        const auto offset = offset_text ? oracle_offset(*offset_text) : std::nullopt;
        return DateTime::from_unix(*wall - offset.value_or(kFixedOffset));
    }
    return std::nullopt;
}

std::optional<DateTime> expected_movie(const nlohmann::json& entry) {
    const auto text = tag(entry, "QuickTime:CreateDate");
    const auto utc = text ? oracle_date(*text) : std::nullopt;
    // The time is taken as UTC. Zero, the first second of 1970, and anything before it count as no
    // date.
    if (!utc || *utc <= 0)
        return std::nullopt;
    return DateTime::from_unix(*utc);
}

TEST(ExiftoolDifferential, CorpusAgreesWithTheTagsExiftoolReports) {
    for (const char* tool : {"exiftool", "ffmpeg", "heif-enc"})
        if (!on_path(tool))
            GTEST_SKIP() << tool << " is not installed";
    // The corpus is made afresh in a temporary folder on each run.
    testing_support::TempDir dir;
    const auto corpus = dir.path() / "corpus";
    const auto script = source_dir() / "qvx-core/metadata/testing/make-corpus";
    const auto [made, made_log] = run(quoted(script) + " " + quoted(corpus));
    ASSERT_EQ(made, 0) << made_log;

    // `-G0` puts the group before each tag name, which gives the "EXIF:" and "QuickTime:" keys
    // looked up above. `-ext '*'` takes in files of every extension, and the doubled `-q` keeps
    // warnings out of the output, where they would spoil the JSON.
    const auto [read, json_text] =
        run("exiftool -q -q -j -ext '*' -G0 -EXIF:DateTimeOriginal -EXIF:CreateDate "
            "-EXIF:OffsetTimeOriginal -EXIF:OffsetTimeDigitized -QuickTime:CreateDate " +
            quoted(corpus));
    ASSERT_EQ(read, 0) << json_text;
    // Exceptions are turned off, so text that is not JSON gives a discarded value; the array check
    // then fails and prints the text.
    const auto entries = nlohmann::json::parse(json_text, nullptr, false);
    ASSERT_TRUE(entries.is_array()) << json_text;

    // Two absent dates compare equal below, so a reader and a tool that both found nothing would
    // agree on every file. These counts rule that out; a change to the corpus script may need new
    // numbers.
    std::size_t files = 0, photo_dates = 0, movie_dates = 0;
    for (const auto& entry : entries) {
        const std::filesystem::path path = entry.at("SourceFile").get<std::string>();
        const std::string name = path.filename().string();
        std::string extension(extension_of(name));  // ASCII in this corpus
        // The cast matters because `tolower` is undefined for a negative `char`.
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool video = is_video_extension(extension);
        // One flag picks both the rule and the reader, so a video is compared by its movie header
        // on both sides and by nothing else.
        const auto expected = video ? expected_movie(entry) : expected_exif(entry);
        const auto ours = video ? read_movie_date(path) : read_exif_date(path, kFixedOffset);
        EXPECT_EQ(ours, expected) << name;
        ++files;
        (video ? movie_dates : photo_dates) += expected ? 1 : 0;
    }
    // The corpus must really have been read: every file, most with a date.
    EXPECT_EQ(files, 29u);
    // Counted from the dates exiftool gave, not from ours.
    EXPECT_GE(photo_dates, 17u);
    EXPECT_GE(movie_dates, 4u);
}

}  // namespace
}  // namespace qvx
