/*
 * Checks the scan against real files in temporary folders, and the review helpers against
 * hand-built values. The scan tests create files or links, fill FakeDates and FakeStamp by bare
 * file name, run scan_folder and compare the resulting lists. Both fakes also record what they
 * were asked, so a test can prove that a file was left unread as well as where it ended up.
 * options() sets the offset to zero, which makes kT1 and kT2 read as 20240720_143015 and
 * 20240720_143016 in any time zone of the machine.
 */
#include "qvx-core/naming.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "platform/testing/temp_dir.hpp"

namespace qvx {

// Readable failure messages.
inline void PrintTo(const RenamePair& p, std::ostream* os) {
    *os << "{" << p.old_name << " -> " << p.new_name << "}";
}

namespace {

namespace stdfs = std::filesystem;
using testing_support::TempDir;

// 2024-07-20 14:30:15 UTC and one second later.
const DateTime kT1 = DateTime::from_unix(1721485815);
// One second is the smallest step that changes a stamp, so files dated kT1 and kT2 get different
// names without a same-second number.
const DateTime kT2 = DateTime::from_unix(1721485816);

// Dates by file name; records which files were asked for.
class FakeDates : public DateService {
  public:
    // Keys are last path components, so y.jpg and sub/y.jpg share one date.
    std::map<std::string, DateTime> capture;
    std::map<std::string, DateTime> modified;
    std::vector<std::string> asked;
    std::vector<std::string> asked_modified;

    std::optional<DateTime> read_date_with_progress(const stdfs::path& path) override {
        // Recorded before the lookup, so files without a date show up in the log too, in the order
        // the scan reached them.
        asked.push_back(path.filename().string());
        return find(capture, path);
    }
    std::optional<DateTime> file_modified_local(const stdfs::path& path) override {
        asked_modified.push_back(path.filename().string());
        return find(modified, path);
    }

  private:
    // A file that is not in the map has no date; tests leave a name out to produce that case.
    static std::optional<DateTime> find(const std::map<std::string, DateTime>& m,
                                        const stdfs::path& path) {
        auto it = m.find(path.filename().string());
        return it == m.end() ? std::nullopt : std::optional<DateTime>(it->second);
    }
};

class FakeStamp : public RenameStamp {
  public:
    std::set<std::string> stamped;
    // Mutable because the interface's query is const, yet each call has to be counted.
    mutable int asked = 0;
    // Does nothing: tests mark files by filling `stamped` directly.
    void write_renamed_stamp(const stdfs::path&) const override {}
    bool has_renamed_stamp(const stdfs::path& path) const override {
        ++asked;
        return stamped.contains(path.filename().string());
    }
    void remove_renamed_stamp(const stdfs::path&) const override {}
};

// Creates the parent folders first, so a nested name such as sub/deeper/q.jpg needs one call. The
// content is a single byte, as dates come from FakeDates.
void touch(const stdfs::path& path) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// An absent offset would mean the local time zone, and the expected names would then vary between
// machines.
ScanOptions options(KindSet kinds = kind_bits::all) {
    ScanOptions o;
    o.fixed_offset = 0;
    o.kinds = kinds;
    return o;
}

TEST(ScanFolder, MixedFolderConsidersOnlyVisibleFilesOfTheFolder) {
    TempDir dir;
    for (const char* n :
         {"a.JPG", "B.mov", ".hidden.jpg", "_rename_log.csv", "_rename_log.csv.tmp", "sub/c.jpg"})
        touch(dir.path() / n);
    // The listing sees a link here, not a folder; only following it reveals a directory to be left
    // out.
    stdfs::create_directory_symlink(dir.path() / "sub", dir.path() / "link-to-sub");
    // The pipe has a photo's extension, so its type alone must exclude it; opening it for a date
    // could block the test.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.jpg").c_str(), 0600), 0);
    touch(dir.path() / std::string("bad\xff.jpg"));  // not valid UTF-8
    FakeDates dates;
    // c.jpg and .hidden.jpg have dates on purpose: if the scan wrongly took them, they would
    // appear among the renames and fail the comparison.
    dates.capture = {{"a.JPG", kT1}, {"B.mov", kT2}, {"c.jpg", kT1}, {".hidden.jpg", kT1}};
    FakeStamp stamp;

    const ScanResult r = scan_folder(dir.path(), options(), dates, stamp);
    // Ordered by new name, so a.JPG with the earlier stamp comes first, although the scan visited
    // B.mov before it.
    EXPECT_EQ(r.renames, (std::vector<RenamePair>{{"a.JPG", "20240720_143015.jpg"},
                                                  {"B.mov", "20240720_143016.mov"}}));
    EXPECT_TRUE(r.missing.empty());
    EXPECT_TRUE(r.out_of_scope.empty());
    EXPECT_EQ(dates.asked, (std::vector<std::string>{"B.mov", "a.JPG"}));  // compare_names order
    EXPECT_EQ(stamp.asked, 0);  // the mark is read only when skip_stamped is on
    EXPECT_EQ(list_folder_files(dir.path()), (std::vector<std::string>{"B.mov", "a.JPG"}));
}

TEST(ScanFolder, MissingFolderGivesTheEmptyResult) {
    TempDir dir;
    FakeDates dates;
    FakeStamp stamp;
    // Comparing with a default ScanResult checks all fields at once, the collision count included.
    EXPECT_EQ(scan_folder(dir.path() / "nope", options(), dates, stamp), ScanResult{});
    EXPECT_TRUE(list_folder_files(dir.path() / "nope").empty());
}

TEST(ScanFolder, KindsDatesAndMarks) {
    TempDir dir;
    for (const char* n : {"p.jpg", "v.mp4", "s.mp3", "d.pdf", "z.zip", "nodate.jpg", "m.jpg"})
        touch(dir.path() / n);
    FakeDates dates;
    dates.capture = {{"p.jpg", kT1}, {"v.mp4", kT1}, {"s.mp3", kT1}};
    // nodate.jpg has a modification time, so a fallback wrongly applied to photos would turn it
    // into a rename and empty its place in `missing`.
    dates.modified = {{"d.pdf", kT2}, {"nodate.jpg", kT2}};  // never asked for a photo
    FakeStamp stamp;
    // One marked file is media and the other is not, so the second block can show that the mark
    // wins over the kind.
    stamp.stamped = {"m.jpg", "z.zip"};

    // Only video selected: photos are media too and stay in scope.
    {
        // Each block works on its own copy, so the request logs start empty.
        FakeDates d = dates;
        // skip_stamped is off, so the marked m.jpg is treated like any other photo and, having no
        // date, ends up in `missing`.
        const ScanResult r = scan_folder(dir.path(), options(kind_bits::video), d, stamp);
        EXPECT_EQ(r.out_of_scope, (std::vector<std::string>{"d.pdf", "s.mp3", "z.zip"}));
        // A photo without a capture date is missing; its modification time is never asked.
        EXPECT_EQ(r.missing, (std::vector<std::string>{"m.jpg", "nodate.jpg"}));
        EXPECT_EQ(r.renames.size(), 2u);
        EXPECT_TRUE(d.asked_modified.empty());
    }
    // Everything selected, marked files skipped (even when their kind would be out of scope).
    {
        FakeDates d = dates;
        // Only audio and documents are selected, which leaves the three unmarked media files out
        // of scope.
        ScanOptions o = options(kind_bits::audio | kind_bits::document);
        o.skip_stamped = true;
        const ScanResult r = scan_folder(dir.path(), o, d, stamp);
        // Neither file's kind is selected, yet both are listed here, because the mark is tested
        // before the kind.
        EXPECT_EQ(r.already_renamed, (std::vector<std::string>{"m.jpg", "z.zip"}));
        EXPECT_EQ(r.out_of_scope, (std::vector<std::string>{"nodate.jpg", "p.jpg", "v.mp4"}));
        // The document had no capture date and takes its modification time.
        EXPECT_EQ(r.renames, (std::vector<RenamePair>{{"s.mp3", "20240720_143015.mp3"},
                                                      {"d.pdf", "20240720_143016.pdf"}}));
        EXPECT_EQ(d.asked, (std::vector<std::string>{"d.pdf", "s.mp3"}));  // out of scope: never
        EXPECT_EQ(d.asked_modified, std::vector<std::string>{"d.pdf"});
    }
}

TEST(ScanFolder, NoDateForAnyKindGoesToMissing) {
    TempDir dir;
    touch(dir.path() / "a.jpg");
    touch(dir.path() / "b.txt");
    FakeDates dates;
    FakeStamp stamp;
    const ScanResult r = scan_folder(dir.path(), options(), dates, stamp);
    EXPECT_EQ(r.missing, (std::vector<std::string>{"a.jpg", "b.txt"}));
    // Only the text file gets the second question; the photo goes to `missing` after the first.
    EXPECT_EQ(dates.asked_modified, std::vector<std::string>{"b.txt"});
}

TEST(ScanFolder, OnlyFilesModes) {
    TempDir dir;
    for (const char* n : {"x.jpg", "w.jpg", "y.jpg", "sub/y.jpg", "sub/z.jpg", "sub/deeper/q.jpg"})
        touch(dir.path() / n);
    FakeDates dates;
    dates.capture = {{"x.jpg", kT1}, {"y.jpg", kT2}, {"w.jpg", kT1}, {"z.jpg", kT1}};
    FakeStamp stamp;
    // The set is taken by value and moved into the options, so each call starts from fresh options
    // with its own filter.
    auto scan_only = [&](NameSet only) {
        ScanOptions o = options();
        o.only_files = std::move(only);
        return scan_folder(dir.path(), o, dates, stamp);
    };

    // Sub-path mode: each directory part scanned with its own file parts, names given back
    // in the form the caller used.
    const ScanResult sub = scan_only({"x.jpg", "sub/y.jpg", "sub/deeper"});
    // The folder's own y.jpg is absent although it has a date: a file part applies only to the
    // directory it was named with.
    EXPECT_EQ(sub.renames, (std::vector<RenamePair>{{"x.jpg", "20240720_143015.jpg"},
                                                    {"sub/y.jpg", "sub/20240720_143016.jpg"}}));
    EXPECT_TRUE(sub.missing.empty());  // a folder named in the list is still never entered

    // No "/": plain mode limited to the set.
    EXPECT_EQ(scan_only({"x.jpg"}).renames,
              (std::vector<RenamePair>{{"x.jpg", "20240720_143015.jpg"}}));
    // Present and empty: nothing at all.
    EXPECT_EQ(scan_only({}), ScanResult{});
    // A leading "/" means the folder itself.
    EXPECT_EQ(scan_only({"/y.jpg", "sub/z.jpg"}).renames,
              (std::vector<RenamePair>{{"y.jpg", "20240720_143016.jpg"},
                                       {"sub/z.jpg", "sub/20240720_143015.jpg"}}));
    // Names compare exactly.
    EXPECT_TRUE(scan_only({"X.JPG"}).renames.empty());
}

TEST(ScanFolder, SubPathModeMergesAndSortsLists) {
    TempDir dir;
    // Two directories supply one file for each outcome: a companion pair in b, a photo without a
    // date and an unselected kind in a.
    for (const char* n : {"b/IMG_1.HEIC", "b/IMG_1.MOV", "a/n.jpg", "a/o.zip"})
        touch(dir.path() / n);
    FakeDates dates;
    dates.capture = {{"IMG_1.HEIC", kT1}, {"IMG_1.MOV", kT1}};
    FakeStamp stamp;
    ScanOptions o = options(kind_bits::media);
    o.only_files = NameSet{"b/IMG_1.HEIC", "b/IMG_1.MOV", "a/n.jpg", "a/o.zip"};
    const ScanResult r = scan_folder(dir.path(), o, dates, stamp);
    // IMG_1.MOV shares its stem with IMG_1.HEIC and is set aside as the companion; the prefix "b/"
    // shows that lists other than the renames are prefixed too.
    EXPECT_EQ(r.junk, std::vector<std::string>{"b/IMG_1.MOV"});
    EXPECT_EQ(r.missing, std::vector<std::string>{"a/n.jpg"});
    EXPECT_EQ(r.out_of_scope, std::vector<std::string>{"a/o.zip"});
    // Old and new name carry the same directory, so the rename stays within b, and .HEIC is
    // lower-cased.
    EXPECT_EQ(r.renames, (std::vector<RenamePair>{{"b/IMG_1.HEIC", "b/20240720_143015.heic"}}));
}

TEST(ScanFolder, SubPathModeStaysInsideTheFolder) {
    TempDir dir, outside;
    touch(outside.path() / "IMG_9.jpg");
    touch(dir.path() / "in/IMG_1.jpg");
    stdfs::create_directory_symlink(outside.path(), dir.path() / "out");
    // A link inside the folder to one of its own sub-folders resolves inside and is scanned.
    stdfs::create_directory_symlink(dir.path() / "in", dir.path() / "alias");
    FakeDates dates;
    // IMG_9.jpg has a date, so it would appear among the renames if the outside folder were
    // scanned.
    dates.capture = {{"IMG_1.jpg", kT1}, {"IMG_9.jpg", kT2}};
    FakeStamp stamp;
    ScanOptions o = options(kind_bits::media);
    o.only_files = NameSet{"out/IMG_9.jpg", "alias/IMG_1.jpg"};
    const ScanResult r = scan_folder(dir.path(), o, dates, stamp);
    // The name keeps "alias" as the caller wrote it, although the link resolves to the folder
    // "in".
    EXPECT_EQ(r.renames,
              (std::vector<RenamePair>{{"alias/IMG_1.jpg", "alias/20240720_143015.jpg"}}));
    EXPECT_TRUE(r.missing.empty());
    // The link to the outside folder was refused before any file behind it was read.
    EXPECT_EQ(dates.asked, std::vector<std::string>{"IMG_1.jpg"});
}

TEST(ScanFolder, DanglingLinkIsHandledAsAFile) {
    TempDir dir;
    // The target is never created, so following the link fails while the listing still shows the
    // entry.
    stdfs::create_symlink(dir.path() / "gone.jpg", dir.path() / "link.jpg");
    FakeDates dates;
    FakeStamp stamp;
    const ScanResult r = scan_folder(dir.path(), options(), dates, stamp);
    // An entry whose type cannot be read passes the scan's type test and is then reported as
    // having no date.
    EXPECT_EQ(r.missing, std::vector<std::string>{"link.jpg"});
    EXPECT_TRUE(list_folder_files(dir.path()).empty());  // its metadata cannot be read
}

TEST(ReviewLists, CategoriesAndCounts) {
    ScanResult s;
    // a.jpg and b.jpg share one second and carry numbers; c.jpg is a second later and has none, so
    // three renames give two suffixed names.
    s.renames = {{"a.jpg", "20240501_101500_1.jpg"},
                 {"b.jpg", "20240501_101500_2.jpg"},
                 {"c.jpg", "20240501_101501.jpg"}};
    s.junk = {"IMG_1.MOV"};
    s.missing = {"m1", "m2"};
    s.already_in_pattern = {"20240101_000000.jpg"};
    EXPECT_EQ(review_list(s, ReviewCategory::renames),
              (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(review_list(s, ReviewCategory::suffixed),
              (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(review_list(s, ReviewCategory::missing), s.missing);
    const auto counts = count_review_categories(s);
    // The map comparison also requires the categories with a count of 0 to be present.
    EXPECT_EQ(counts,
              (std::map<ReviewCategory, std::uint64_t>{{ReviewCategory::renames, 3},
                                                       {ReviewCategory::junk, 1},
                                                       {ReviewCategory::suffixed, 2},
                                                       {ReviewCategory::missing, 2},
                                                       {ReviewCategory::out_of_scope, 0},
                                                       {ReviewCategory::already_renamed, 0},
                                                       {ReviewCategory::already_in_pattern, 1}}));
    // A round trip over all categories shows that no two share a wire string, as the parser
    // returns the first match.
    for (ReviewCategory c : kAllReviewCategories)
        EXPECT_EQ(parse_review_category(review_category_name(c)), c);
    // Differs from "outOfScope" only in its first letter, so matching is case-sensitive.
    EXPECT_EQ(parse_review_category("OutOfScope"), std::nullopt);
}

TEST(ReviewLists, SuffixedStampNames) {
    // The rejected names each break one rule: no number, no dot after it, an empty extension, a
    // second dot, a letter for the number, five time digits, a last component "x", or text before
    // the date. "20240501_101500_2." is exactly 18 bytes long, so it passes the length test and
    // fails on its empty extension.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"20240501_101500_2.jpg", true},
        {"sub/20240501_101500_12.heic", true},
        {"20240501_101500_10.j", true},
        {"20240501_101500.jpg", false},
        {"20240501_101500_2", false},
        {"20240501_101500_2.", false},
        {"20240501_101500_2.tar.gz", false},
        {"20240501_101500_x.jpg", false},
        {"x/20240501_10150_2.jpg", false},
        {"20240501_101500_2.jpg/x", false},
        {"Viagem_20240501_101500_2.jpg", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(is_suffixed_stamp_name(name), expected) << name;
}

TEST(ReviewLists, DisplayedNewName) {
    const RenamePair heic{"IMG_1.HEIC", "20240501_101500.heic"};
    EXPECT_EQ(displayed_new_name(heic, true, {}), "20240501_101500.jpg");
    // The set holds old names, so the lookup uses IMG_1.HEIC and not the new name.
    EXPECT_EQ(displayed_new_name(heic, true, {"IMG_1.HEIC"}), "20240501_101500.heic");
    EXPECT_EQ(displayed_new_name(heic, false, {}), "20240501_101500.heic");
    EXPECT_EQ(displayed_new_name({"a.jpg", "20240501_101500.jpg"}, true, {}),
              "20240501_101500.jpg");
    // Covers two cases at once: .heif counts as HEIC, and a new name without an extension gets
    // .jpg appended.
    EXPECT_EQ(displayed_new_name({"x.heif", "20240501_101500"}, true, {}), "20240501_101500.jpg");
}

TEST(ReviewLists, ScanResultJson) {
    ScanResult s;
    s.renames = {{"a", "b"}};
    s.out_of_scope = {"z.zip"};
    s.collisions = 2;
    // Compares the exact text, which pins the key order and shows that empty lists are written as
    // [] instead of being left out.
    EXPECT_EQ(
        nlohmann::ordered_json(s).dump(),
        R"({"renames":[{"old":"a","new":"b"}],"junk":[],"missing":[],)"
        R"("outOfScope":["z.zip"],"alreadyRenamed":[],"alreadyInPattern":[],"collisions":2})");
    EXPECT_EQ(nlohmann::ordered_json(ReviewCategory::already_in_pattern).dump(),
              R"("alreadyInPattern")");
}

}  // namespace
}  // namespace qvx
