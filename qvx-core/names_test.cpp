/*
 * Fixes the naming rules with tables of literal cases: the extension's position, category and
 * kind, order, clash keys and path joining. The sniff test is the one that touches the disk, with
 * files and a pipe made in a temporary directory. The table loops put the failing input in the
 * message, so a new case usually needs just a new row.
 */
#include "qvx-core/names.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/testing/temp_dir.hpp"

namespace qvx {
namespace {

// Expected values are byte offsets in the whole string, folders included: the dot of
// "a/b.c/file.mp4" is at 10, not at 4 within its component. "archive.tar.gz" gives 11 because the
// last dot wins.
TEST(FindExtension, Table) {
    struct Case {
        std::string_view name;
        std::optional<std::size_t> dot;
    };
    const std::vector<Case> cases = {
        {"photo.JPG", 5},
        {"IMG 0001.JPG", 8},
        {"IMG_0001.JPG 2", std::nullopt},  // a space after the dot
        {".jpg", std::nullopt},            // leading dot only
        {"a/.profile", std::nullopt},
        {"name.", std::nullopt},
        {"noext", std::nullopt},
        {"a/b.c/file", std::nullopt},  // only the last component counts
        {"a/b.c/file.mp4", 10},
        {"a\\b.c", 3},  // backslash is an ordinary character
        {"archive.tar.gz", 11},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_extension(c.name), c.dot) << c.name;
}

TEST(Kinds, CategoryAndKindByName) {
    struct Case {
        std::string_view name;
        RenameCategory category;
        FileKind kind;
    };
    const std::vector<Case> cases = {
        {"photo.JPG", RenameCategory::media, FileKind::photo},
        {"clip.MOV", RenameCategory::media, FileKind::video},
        {"song.Mp3", RenameCategory::audio, FileKind::audio},
        {"Report.PDF", RenameCategory::document, FileKind::document},
        {"archive.zip", RenameCategory::other, FileKind::other},
        {"nodot", RenameCategory::other, FileKind::other},
        {".jpg", RenameCategory::other, FileKind::other},
        {"photo.jpg 2", RenameCategory::other, FileKind::other},
        {"sidecar.AAE", RenameCategory::media, FileKind::photo},
        {"x.heics", RenameCategory::media, FileKind::photo},
        {"x.m2ts", RenameCategory::media, FileKind::video},
        {"film.İNSV", RenameCategory::other, FileKind::other},  // full mapping: i + dot above
    };
    for (const auto& c : cases) {
        // The computed category, not the expected one, is passed on, so each row checks the two
        // calls chained as a caller would chain them.
        const RenameCategory cat = category_of_name(c.name);
        EXPECT_EQ(cat, c.category) << c.name;
        EXPECT_EQ(file_kind(c.name, cat), c.kind) << c.name;
    }
    EXPECT_EQ(extension_category(""), RenameCategory::other);
    EXPECT_TRUE(is_video_extension("mov"));
    EXPECT_FALSE(is_video_extension("MOV"));  // callers lower-case
    // A media extension that is not a video one; this is what makes the "sidecar.AAE" row a photo.
    EXPECT_FALSE(is_video_extension("aae"));
}

// "heics" is in the media table yet is not accepted here, and a bare "heic" has no dot, hence no
// extension.
TEST(Kinds, HeicNames) {
    EXPECT_TRUE(is_heic_name("x.HEIF"));
    EXPECT_TRUE(is_heic_name("IMG_1.heic"));
    EXPECT_FALSE(is_heic_name("x.heics"));
    EXPECT_FALSE(is_heic_name("heic"));
}

TEST(Kinds, KindsInSet) {
    // 0x13 is 0x01 + 0x02 + 0x10: photo, audio and video. Video has the highest bit but is
    // expected before audio, so the result must follow the order of kinds and not that of bits.
    EXPECT_EQ(kinds_in_set(0x13),
              (std::vector<FileKind>{FileKind::photo, FileKind::video, FileKind::audio}));
    EXPECT_EQ(kinds_in_set(0x1F),
              (std::vector<FileKind>{FileKind::photo, FileKind::video, FileKind::audio,
                                     FileKind::document, FileKind::other}));
    EXPECT_TRUE(kinds_in_set(0).empty());
}

TEST(ClassifyFile, TransportStreamSniff) {
    testing_support::TempDir dir;
    // Makes a file of zeros with 0x47 at the given offsets; zeros cannot pass for sync bytes, and
    // offsets past the end are ignored.
    const auto write = [&](const std::string& name, std::size_t size,
                           std::vector<std::size_t> sync_at) {
        std::string bytes(size, '\0');
        for (std::size_t at : sync_at)
            if (at < size)
                bytes[at] = 0x47;
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed and the file closed before the caller classifies it.
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
        return dir.path() / name;
    };
    struct Case {
        std::string name;
        std::size_t size;
        std::vector<std::size_t> sync;
        RenameCategory expected;
    };
    // The refused rows each break one condition. "d.ts" has its three sync bytes, the last at 376,
    // so only its length refuses it; "e.ts" has the length but lacks the third. The ten zero bytes
    // of "g.m2ts" show that its extension alone decides.
    const std::vector<Case> cases = {
        {"a.ts", 576, {0, 188, 376}, RenameCategory::media},
        {"b.ts", 4096, {0, 188, 376}, RenameCategory::media},
        {"c.MTS", 576, {4, 196, 388}, RenameCategory::media},  // 4-byte packet prefix
        {"d.ts", 575, {0, 188, 376}, RenameCategory::other},   // one byte short
        {"e.ts", 576, {0, 188}, RenameCategory::other},
        {"f.mts", 576, {0, 196, 388}, RenameCategory::other},  // mixed offsets
        {"g.m2ts", 10, {}, RenameCategory::media},             // not sniffed
        {"h.jpg", 0, {}, RenameCategory::media},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_file(write(c.name, c.size, c.sync)), c.expected) << c.name;
    // A file that cannot be opened must give a category, not an exception.
    EXPECT_EQ(classify_file(dir.path() / "missing.mts"), RenameCategory::other);
    // A pipe or a device with such a name is not read (it would wait for a writer).
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.ts").c_str(), 0600), 0);
    // If the pipe were opened in blocking mode, this test would hang instead of reporting a failed
    // expectation.
    EXPECT_EQ(classify_file(dir.path() / "pipe.ts"), RenameCategory::other);
    EXPECT_EQ(file_kind("c.MTS", RenameCategory::media), FileKind::video);
}

TEST(CompareNames, Table) {
    struct Case {
        std::string_view a, b;
        std::strong_ordering expected;
    };
    const std::vector<Case> cases = {
        {"IMG_10.jpg", "IMG_2.jpg", std::strong_ordering::less},  // no natural order
        {"B.jpg", "a.jpg", std::strong_ordering::less},           // case-sensitive
        {"Z.jpg", "a.jpg", std::strong_ordering::less},
        {"abc", "abcd", std::strong_ordering::less},  // prefix first
        {"abc", "abc", std::strong_ordering::equal},
        {"caf\u00e9.jpg", "cafe\u0301.jpg", std::strong_ordering::equal},  // composed/decomposed
        {"\u00e9", "z", std::strong_ordering::greater},                    // code point order
        {"e\u0301x", "\u00e9", std::strong_ordering::greater},             // NFC then prefix
        {"\U0001F600", "\uFFFD", std::strong_ordering::greater},           // not UTF-16 order
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_names(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // `0 <=> x` reverses an ordering, so swapping the arguments must turn less into greater
        // and leave equal as it is.
        EXPECT_EQ(compare_names(c.b, c.a), 0 <=> (c.expected <=> 0)) << c.b << " vs " << c.a;
    }
}

TEST(NameKey, Table) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"FOTO.JPG", "foto.jpg", true},
        {"Caf\u00e9.jpg", "CAFE\u0301.JPG", true},  // decomposed and composed
        {"\u00c9", "e\u0301", true},
        {"a.jpg", "b.jpg", false},
        {"STRASSE", "stra\u00dfe", false},  // lower-casing, not case folding
    };
    // The rows compare keys with each other and would pass for any consistent key; the literal
    // checks below fix the actual text.
    for (const auto& c : cases)
        EXPECT_EQ(name_key(c.a) == name_key(c.b), c.same) << c.a;
    // Final sigma: a capital sigma at the end of a word lower-cases to the final form.
    EXPECT_EQ(name_key("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");
    // The same capital at the start of a word gives the ordinary sigma. The mapping depends on
    // neighbouring letters, so a name has to be lower-cased whole, not one character at a time.
    EXPECT_EQ(name_key("\u03a3\u0391"), "\u03c3\u03b1");
    // Full mapping: capital I with dot above becomes two code points.
    EXPECT_EQ(name_key("\u0130"), "i\u0307");
}

// Path equality compares components, so a separator left at the end by "a//b/" would fail the
// first row. Dots stay as written and are not resolved, and a backslash does not split a segment.
TEST(JoinRelativePath, SkipsEmptySegmentsOnly) {
    const std::filesystem::path base = "/data/photos";
    EXPECT_EQ(join_relative_path(base, "a//b/"), "/data/photos/a/b");
    EXPECT_EQ(join_relative_path(base, "/x"), "/data/photos/x");
    EXPECT_EQ(join_relative_path(base, ""), base);
    EXPECT_EQ(join_relative_path(base, "./.."), "/data/photos/./..");
    EXPECT_EQ(join_relative_path(base, "a\\b"), "/data/photos/a\\b");
}

}  // namespace
}  // namespace qvx
