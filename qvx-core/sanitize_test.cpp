#include "qvx-core/sanitize.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qvx-core/unicode.hpp"

namespace qvx {
namespace {

using std::nullopt;

TEST(SanitizeFileName, CharacterMappingAndTrimming) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const std::vector<Case> cases = {
        {"Photo: 1?.jpg", "Photo_ 1_.jpg"},
        {"a/b\\c.jpg", "a_b_c.jpg"},
        {"x<y>z|\"*.png", "x_y_z___.png"},
        {"evil\u202Egpj.exe", "evilgpj.exe"},  // right-to-left override dropped
        {"a\u200Eb\u200F\u061C\u2066c\u2069.jpg", "abc.jpg"},
        {"zero\u200Bwidth.jpg", "zero\u200Bwidth.jpg"},  // U+200B is not a direction mark
        {"tab\there\u0085.jpg", "tabhere.jpg"},          // C0 and C1 controls dropped
        {"\x01\x02\x1f", nullopt},
        {" \u3000\u00a0 ", nullopt},
        {" . ", nullopt},
        {"..", nullopt},
        {"...", "___"},
        {".hidden", "_hidden"},
        {"..a.jpg", "__a.jpg"},
        {"photo.jpg. .", "photo.jpg"},
        {"  padded.jpg \u2003", "padded.jpg"},
        {"bad\xffname.jpg", "bad\uFFFDname.jpg"},  // never hands back invalid UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(SanitizeFileName, ReservedNamesGetUnderscore) {
    EXPECT_EQ(sanitize_file_name("con.txt"), "_con.txt");
    EXPECT_EQ(sanitize_file_name("AUX.tar.gz"), "_AUX.tar.gz");
    EXPECT_EQ(sanitize_file_name("COM0.txt"), "COM0.txt");
}

TEST(IsReservedName, Table) {
    struct Case {
        std::string_view name;
        bool reserved;
    };
    const std::vector<Case> cases = {
        {"con.txt", true},     {"CON .txt", true},    {"Lpt1", true},       {"com\u00b2", true},
        {"COM\u00b9.x", true}, {"lpt\u00b3", true},   {"AUX.tar.gz", true}, {"nul", true},
        {"conin$", true},      {"CONOUT$.log", true}, {"prn", true},        {"COM0", false},
        {"COM10", false},      {"CONSOLE", false},    {" CON", false},      {"CON\t", false},
        {"LPT", false},        {"COM\u2074", false},  {"x.con", false},     {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_reserved_name(c.name), c.reserved) << c.name;
}

TEST(SanitizeFileName, ShortensTo200BytesKeepingExtension) {
    const std::string exact(200, 'a');
    EXPECT_EQ(sanitize_file_name(exact), exact);

    const auto r201 = sanitize_file_name(std::string(201, 'a'));
    ASSERT_TRUE(r201);
    EXPECT_EQ(r201->size(), 200u);

    const auto r300 = sanitize_file_name(std::string(296, 'b') + ".jpg");
    ASSERT_TRUE(r300);
    EXPECT_EQ(*r300, std::string(196, 'b') + ".jpg");

    // An extension of 17 bytes does not survive: the whole text is cut.
    const std::string long_ext = std::string(250, 'c') + "." + std::string(17, 'e');
    const auto r17 = sanitize_file_name(long_ext);
    ASSERT_TRUE(r17);
    EXPECT_EQ(*r17, std::string(200, 'c'));
    // One of 16 bytes does.
    const auto r16 = sanitize_file_name(std::string(250, 'c') + "." + std::string(16, 'e'));
    ASSERT_TRUE(r16);
    EXPECT_EQ(*r16, std::string(183, 'c') + "." + std::string(16, 'e'));
}

TEST(SanitizeFileName, CutsBetweenGraphemeClusters) {
    // A thumbs-up with a skin-tone modifier: 8 bytes, one cluster.
    const std::string emoji = "\U0001F44D\U0001F3FD";
    std::string name;
    for (int i = 0; i < 30; ++i)
        name += emoji;  // 240 bytes
    name += ".jpg";
    const auto out = sanitize_file_name(name);
    ASSERT_TRUE(out);
    EXPECT_LE(out->size(), 200u);
    EXPECT_EQ(*out, name.substr(0, 24 * 8) + ".jpg");  // 24 whole clusters fit before ".jpg"
    EXPECT_TRUE(unicode::is_valid_utf8(*out));

    // Two-byte letters: never cut inside a character.
    std::string accents;
    for (int i = 0; i < 150; ++i)
        accents += "\u00e9";
    const auto out2 = sanitize_file_name(accents);
    ASSERT_TRUE(out2);
    EXPECT_EQ(out2->size(), 200u);
    EXPECT_TRUE(unicode::is_valid_utf8(*out2));
}

// The cut can leave what the earlier steps had removed; those steps run again on it.
TEST(SanitizeFileName, CutResultIsSafeAgain) {
    // One grapheme cluster of 201 bytes: "e" and 100 combining acute accents.
    std::string cluster = "e";
    for (int i = 0; i < 100; ++i)
        cluster += "\u0301";

    // "AUX" and one long cluster comes back as "AUX" after the cut: still reserved.
    EXPECT_EQ(sanitize_file_name("AUX" + cluster), "_AUX");
    // The cut leaves a trailing space or dot.
    EXPECT_EQ(sanitize_file_name("photo ." + cluster), "photo");
    EXPECT_EQ(sanitize_file_name("photo  " + cluster), "photo");
    // Nothing of the stem survives: only a bare extension would be left.
    EXPECT_EQ(sanitize_file_name(cluster + ".jpg"), nullopt);
    EXPECT_EQ(sanitize_file_name(cluster), nullopt);
    // A reserved stem that gains its underscore at 201 bytes is cut again.
    const std::string con = "CON." + std::string(196, 'x');  // 200 bytes, then "_" makes 201
    const auto out = sanitize_file_name(con);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 200u);
    EXPECT_EQ(out->substr(0, 5), "_CON.");
}

}  // namespace
}  // namespace qvx
