/*
 * Tests parse_camera_name through a table of names and group_sequences through small folders built
 * in memory. The folder tests follow the two passes: first which camera files are set aside, then
 * how the remaining ones are named, numbered and ordered, and last the JSON text. Files are built
 * by `dated`, which gives them a common stamp unless a test passes its own, so by default they
 * compete for the same new name.
 */
#include "qvx-core/sequences.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvx-core/unicode.hpp"

namespace qvx {

// Readable failure messages.
inline void PrintTo(const RenamePair& p, std::ostream* os) {
    *os << "{" << p.old_name << " -> " << p.new_name << "}";
}

namespace {

// One second separates this from the other stamp used below, which is enough to put files into
// different groups.
constexpr std::string_view kStamp = "20240315_142501";

// Builds the input a scan would hand on: "IMG_1234.HEIC" gets the extension "heic". A name without
// a dot, or whose only dot is its first character, gets an empty one.
DatedFile dated(std::string name, std::string stamp = std::string(kStamp)) {
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    // Text with a space after the last dot is not taken as an extension.
    if (ext.find(' ') != std::string::npos)
        ext.clear();
    // `ext` is a copy of its own, so moving `name` here does not disturb it.
    return DatedFile{std::move(name), std::move(stamp), unicode::to_lower(ext)};
}

// Keeps the order of `names`, which group_sequences uses to break ties.
std::vector<DatedFile> dated_all(const std::vector<std::string>& names) {
    std::vector<DatedFile> out;
    for (const auto& n : names)
        out.push_back(dated(n));
    return out;
}

TEST(ParseCameraName, Table) {
    struct Case {
        std::string name;
        std::optional<CameraName> expected;
    };
    using V = CameraVariant;
    // The accepted names come first. The refused ones fail at different steps: "IMG-1234.jpg" at
    // the prefix, "IMG_EE12.jpg" at the digits because the E is not followed by one, and
    // "IMG_1234-1.jpg" at the tail, which starts with neither a dot nor white space.
    const std::vector<Case> cases = {
        {"IMG_1234.HEIC", CameraName{V::plain, "1234"}},
        {"img_1234.jpg", CameraName{V::plain, "1234"}},
        {"iMg_1234.jpg", CameraName{V::plain, "1234"}},
        {"IMG_E1234.HEIC", CameraName{V::e, "1234"}},
        {"IMG_e1234.heic", CameraName{V::e, "1234"}},
        {"IMG_o0042.aae", CameraName{V::o, "0042"}},
        {"IMG_1234 2.JPG", CameraName{V::plain, "1234"}},
        {"IMG_1234 (1).heic", CameraName{V::plain, "1234"}},
        {"IMG_1234 copy.final.jpg", CameraName{V::plain, "1234"}},
        {"IMG_1234 .jpg", CameraName{V::plain, "1234"}},
        {"IMG_1234\t2.jpg", CameraName{V::plain, "1234"}},
        {"IMG_1234\u00a02.jpg", CameraName{V::plain, "1234"}},  // no-break space is white space
        {"IMG_1234\u30002.jpg", CameraName{V::plain, "1234"}},  // ideographic space
        {"IMG_1234", std::nullopt},
        {"IMG_1234 2", std::nullopt},
        {"IMG_1234.tar.gz", std::nullopt},
        {"IMG_1234(1).jpg", std::nullopt},
        {"IMG_1234-1.jpg", std::nullopt},
        {"IMG_1234 2.jp-g", std::nullopt},
        {"IMG_1234 a\nb.jpg", std::nullopt},      // a line break between space and dot
        {"IMG_1234 a\u2028b.jpg", std::nullopt},  // line separator
        {"IMG_1234 2.", std::nullopt},            // nothing after the dot
        {"IMG_1234.", std::nullopt},              // a lone dot is no extension form
        {"IMG_E.jpg", std::nullopt},
        {"IMG_EE12.jpg", std::nullopt},
        {"IMG_X1234.jpg", std::nullopt},
        {"IMG_\u00e912.jpg", std::nullopt},  // IMG_é12.jpg
        {"DSC_1234.JPG", std::nullopt},
        {"IMG_", std::nullopt},
        {"IMG-1234.jpg", std::nullopt},
        {"Irm\u00e3o.jpg", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_camera_name(c.name), c.expected) << c.name;
}

TEST(GroupSequences, EmptyInput) {
    // Comparing with a default outcome checks the three empty lists and the zero collision count
    // together.
    EXPECT_EQ(group_sequences({}, {}), SequenceOutcome{});
}

// Which members of one shot stay, and which are set aside, by the role priority.
TEST(GroupSequences, RoleExamples) {
    struct Case {
        std::vector<std::string> files;
        // Listed in compare_names order, not in the order in which the roles are set aside.
        std::vector<std::string> junk;
    };
    // In the second row the edited still stays, so the plain still, both movies and the sidecar
    // go. The PNG is no still for these rules, so the movie beside it is the highest role present
    // and stays. Two stills of the same role, JPG and HEIC, both stay.
    const std::vector<Case> cases = {
        {{"IMG_1234.HEIC", "IMG_1234.MOV"}, {"IMG_1234.MOV"}},
        {{"IMG_1234.HEIC", "IMG_E1234.HEIC", "IMG_1234.MOV", "IMG_E1234.MOV", "IMG_1234.AAE"},
         {"IMG_1234.AAE", "IMG_1234.HEIC", "IMG_1234.MOV", "IMG_E1234.MOV"}},
        {{"IMG_O1234.JPG", "IMG_1234.MOV"}, {"IMG_1234.MOV"}},
        {{"IMG_1234.MOV", "IMG_1234.AAE"}, {"IMG_1234.AAE"}},
        {{"IMG_1234.AAE"}, {"IMG_1234.AAE"}},
        {{"IMG_1234.PNG", "IMG_1234.MOV"}, {}},
        {{"IMG_1234.JPG", "IMG_1234.HEIC", "IMG_1234.MOV"}, {"IMG_1234.MOV"}},
        {{"IMG_1234.JPG", "IMG_O1234.JPG", "IMG_1234.MOV"}, {"IMG_1234.MOV", "IMG_O1234.JPG"}},
        {{"IMG_1234.MOV"}, {}},
        {{"IMG_O1234.JPEG"}, {}},
        {{"IMG_0042.HEIC", "IMG_42.MOV"}, {}},  // digits compare as text
        {{"IMG_E1234.jpg", "IMG_1234.dng", "IMG_1234.aae"}, {"IMG_1234.aae"}},
    };
    for (const auto& c : cases) {
        // The files go in as media, since the second list is never searched for companions.
        const SequenceOutcome out = group_sequences(dated_all(c.files), {});
        EXPECT_EQ(out.junk, c.junk) << ::testing::PrintToString(c.files);
        // The three sizes must add up to the input, which catches a file that is lost or listed
        // twice.
        EXPECT_EQ(out.renames.size() + out.junk.size() + out.already_in_pattern.size(),
                  c.files.size());
    }
}

TEST(GroupSequences, PairingNeedsTheSameStamp) {
    // The digits match but the stamps are a second apart, so the movie forms a camera group of its
    // own and stays.
    const SequenceOutcome out = group_sequences(
        {dated("IMG_1234.HEIC", "20240315_142501"), dated("IMG_1234.MOV", "20240315_142502")}, {});
    EXPECT_TRUE(out.junk.empty());
    EXPECT_EQ(out.renames, (std::vector<RenamePair>{{"IMG_1234.HEIC", "20240315_142501.heic"},
                                                    {"IMG_1234.MOV", "20240315_142502.mov"}}));
}

TEST(GroupSequences, OtherFilesNeverTakePartInCameraRules) {
    // The sidecar would be junk in the first list. In the second it is named like any other file,
    // and three different extensions make three groups of one.
    const SequenceOutcome out =
        group_sequences({dated("IMG_1234.HEIC")}, {dated("IMG_1234.AAE"), dated("IMG_1234.txt")});
    EXPECT_TRUE(out.junk.empty());
    EXPECT_EQ(out.renames.size(), 3u);
}

TEST(GroupSequences, NamingExamples) {
    struct Case {
        std::vector<std::string> files;
        std::vector<RenamePair> renames;
        // Names expected to stay as they are because they equal their new name.
        std::vector<std::string> in_pattern;
        std::uint64_t collisions;
    };
    // A lone "_1" file loses its number, as a group of one has none. When IMG_9.jpg shares the
    // stamp with a file already named after it, both are numbered by the order of their old names,
    // so the bare stamp name becomes "_1". In the last row "IMG_1234 2.JPG" sorts before
    // "IMG_1234.JPG" and is numbered first.
    const std::vector<Case> cases = {
        {{"c.jpg", "a.jpg", "b.jpg"},
         {{"a.jpg", "20240315_142501_1.jpg"},
          {"b.jpg", "20240315_142501_2.jpg"},
          {"c.jpg", "20240315_142501_3.jpg"}},
         {},
         1},
        {{"20240315_142501.jpg"}, {}, {"20240315_142501.jpg"}, 0},
        {{"20240315_142501.JPG"}, {{"20240315_142501.JPG", "20240315_142501.jpg"}}, {}, 0},
        {{"20240315_142501_1.jpg"}, {{"20240315_142501_1.jpg", "20240315_142501.jpg"}}, {}, 0},
        {{"IMG_9.jpg", "20240315_142501.jpg"},
         {{"20240315_142501.jpg", "20240315_142501_1.jpg"}, {"IMG_9.jpg", "20240315_142501_2.jpg"}},
         {},
         1},
        // Extensions differing only in case form one group.
        {{"a.JPG", "b.jpg"},
         {{"a.JPG", "20240315_142501_1.jpg"}, {"b.jpg", "20240315_142501_2.jpg"}},
         {},
         1},
        // Two camera stills of one shot land in one naming group.
        {{"IMG_1234.JPG", "IMG_1234 2.JPG"},
         {{"IMG_1234 2.JPG", "20240315_142501_1.jpg"}, {"IMG_1234.JPG", "20240315_142501_2.jpg"}},
         {},
         1},
    };
    for (const auto& c : cases) {
        const SequenceOutcome out = group_sequences(dated_all(c.files), {});
        EXPECT_EQ(out.renames, c.renames) << ::testing::PrintToString(c.files);
        EXPECT_EQ(out.already_in_pattern, c.in_pattern) << ::testing::PrintToString(c.files);
        EXPECT_EQ(out.collisions, c.collisions) << ::testing::PrintToString(c.files);
    }
}

TEST(GroupSequences, NamesWithoutExtension) {
    // With an empty extension the new name is the bare stamp, without a dot at its end.
    const SequenceOutcome one = group_sequences({}, {dated("README")});
    EXPECT_EQ(one.renames, (std::vector<RenamePair>{{"README", "20240315_142501"}}));
    const SequenceOutcome same = group_sequences({}, {dated("20240315_142501")});
    EXPECT_EQ(same.already_in_pattern, std::vector<std::string>{"20240315_142501"});
    // An empty extension is a group key like any other, so these two collide and are numbered by
    // name, not by input order.
    const SequenceOutcome two = group_sequences({}, {dated("README"), dated("LICENSE")});
    EXPECT_EQ(two.renames, (std::vector<RenamePair>{{"LICENSE", "20240315_142501_1"},
                                                    {"README", "20240315_142501_2"}}));
    EXPECT_EQ(two.collisions, 1u);
}

TEST(GroupSequences, TenOrMoreSameSecondHaveNoLeadingZeros) {
    std::vector<std::string> names;
    // Makes eleven names, a.jpg to k.jpg, so that j and k get the two-digit numbers 10 and 11.
    for (char c = 'a'; c <= 'k'; ++c)
        names.push_back(std::string(1, c) + ".jpg");
    const SequenceOutcome out = group_sequences(dated_all(names), {});
    ASSERT_EQ(out.renames.size(), 11u);
    // Ordered by new name with compare_names, which is no natural order: _10 and _11 follow _1.
    EXPECT_EQ(out.renames[0], (RenamePair{"a.jpg", "20240315_142501_1.jpg"}));
    EXPECT_EQ(out.renames[1], (RenamePair{"j.jpg", "20240315_142501_10.jpg"}));
    EXPECT_EQ(out.renames[2], (RenamePair{"k.jpg", "20240315_142501_11.jpg"}));
    // i.jpg is the ninth file by old name, yet comes last by new name.
    EXPECT_EQ(out.renames[10], (RenamePair{"i.jpg", "20240315_142501_9.jpg"}));
    EXPECT_EQ(out.collisions, 1u);
}

TEST(GroupSequences, CollisionsCountGroupsAndGroupsAreSeparate) {
    // Two jpg and two mov files share a stamp and make the two collisions. The png, the txt and
    // the jpg of the next second are each alone in their group.
    const SequenceOutcome out =
        group_sequences({dated("a.jpg"), dated("b.jpg"), dated("c.mov"), dated("d.mov"),
                         dated("e.png"), dated("f.jpg", "20240315_142502")},
                        {dated("g.txt")});
    EXPECT_EQ(out.collisions, 2u);
    // None of the seven has a camera name or its new name already, so all of them are renames.
    EXPECT_EQ(out.renames.size(), 7u);
    // Every new name is distinct and sorted.
    for (std::size_t i = 1; i < out.renames.size(); ++i)
        EXPECT_LT(out.renames[i - 1].new_name, out.renames[i].new_name);
}

TEST(GroupSequences, NonAsciiNamesAreNamedFromTheirStamps) {
    // Neither is a camera name: the second has the prefix but no digit right after it. Both share
    // stamp and extension, hence the one collision.
    const SequenceOutcome out =
        group_sequences({dated("Irm\u00e3o.jpg"), dated("IMG_\u00e912.jpg")}, {});
    EXPECT_TRUE(out.junk.empty());
    EXPECT_EQ(out.renames.size(), 2u);
    EXPECT_EQ(out.collisions, 1u);
}

// Names that compare equal (composed and decomposed accents) keep their gathering order: media
// before other files, and input order within each list.
TEST(GroupSequences, EqualNamesKeepGatheringOrder) {
    // The same visible letter in different bytes: one code point here, "e" with a combining accent
    // below.
    const std::string composed = "\u00e9.jpg";
    const std::string decomposed = "e\u0301.jpg";
    // The decomposed name comes first in the input and so gets number 1.
    const SequenceOutcome media_first = group_sequences({dated(decomposed), dated(composed)}, {});
    EXPECT_EQ(media_first.renames, (std::vector<RenamePair>{{decomposed, "20240315_142501_1.jpg"},
                                                            {composed, "20240315_142501_2.jpg"}}));
    DatedFile other = dated(decomposed);
    // Now the composed name is in the media list and gets number 1, because media are gathered
    // before the other files.
    const SequenceOutcome split = group_sequences({dated(composed)}, {other});
    EXPECT_EQ(split.renames.front(), (RenamePair{composed, "20240315_142501_1.jpg"}));
}

TEST(GroupSequences, JsonForm) {
    // Filled by hand, so only the JSON conversion is tested. The list left empty must still
    // appear, as [].
    SequenceOutcome out;
    out.renames = {{"a.jpg", "b.jpg"}};
    out.junk = {"x.mov"};
    out.collisions = 3;
    // Comparing the dumped text also fixes the order of the keys.
    EXPECT_EQ(nlohmann::ordered_json(out).dump(),
              R"({"renames":[{"old":"a.jpg","new":"b.jpg"}],"junk":["x.mov"],)"
              R"("alreadyInPattern":[],"collisions":3})");
}

}  // namespace
}  // namespace qvx
