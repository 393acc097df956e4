#include "qvx-core/name_fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qvx-core/name_planner.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/sanitize.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {
namespace {

std::string repeated(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += unit;
    return out;
}

// The letters of the name table: one byte, two, three, a letter and its accent apart, and an
// emoji of two code points; each unit is one letter (grapheme cluster).
struct Letter {
    const char* what;
    std::string unit;
};
const std::vector<Letter> kLetters = {
    {"ascii", "a"},
    {"two bytes", "\u00e9"},
    {"three bytes", "\u65e5"},
    {"decomposed accent", "e\u0301"},
    {"emoji with a skin tone", "\U0001F44D\U0001F3FD"},
};

// True when `cut` is `whole` cut between two letters of `unit`: whole units only.
bool whole_letters(const std::string& stem, const std::string& unit) {
    return stem.size() % unit.size() == 0 && stem == repeated(unit, stem.size() / unit.size());
}

// Names at and around each limit, of every kind of letter: a "_dupN" form fits the limit with
// its mark and extension whole, cut between letters, and is the plain form when that fits; the
// planned name is a safe name as it stands (nothing downstream may cut it again).
TEST(NameFit, DupFormsAtAndAroundTheLimitsKeepLettersWholeAndFit) {
    for (const std::size_t limit : {kMaxSafeNameBytes, kLongestNameBytes}) {
        for (const Letter& letter : kLetters) {
            for (std::size_t bytes = limit - 20; bytes <= limit; ++bytes) {
                const std::size_t units = (bytes - 4) / letter.unit.size();
                const std::string stem = repeated(letter.unit, units);
                const std::string name = stem + ".jpg";
                SCOPED_TRACE(::testing::Message() << letter.what << ", limit " << limit << ", "
                                                  << name.size() << " bytes");
                for (const std::uint64_t n : {2ULL, 10ULL, 123456789ULL}) {
                    const std::string mark = "_dup" + std::to_string(n);
                    const std::string got = fitting_duplicate_name(name, n, limit);
                    ASSERT_LE(got.size(), limit);
                    ASSERT_TRUE(got.ends_with(mark + ".jpg")) << got;
                    const std::string kept = got.substr(0, got.size() - mark.size() - 4);
                    EXPECT_TRUE(stem.starts_with(kept));
                    EXPECT_TRUE(whole_letters(kept, letter.unit));
                    // As long as the form fits, nothing is cut; a cut takes no letter more
                    // than the mark needs.
                    if (name.size() + mark.size() <= limit)
                        EXPECT_EQ(kept, stem);
                    else
                        EXPECT_GT(kept.size() + letter.unit.size() + mark.size() + 4, limit);
                    EXPECT_TRUE(unicode::is_valid_utf8(got));
                    EXPECT_EQ(sanitize_file_name(got, kLongestNameBytes), got);
                }
                // The replacement's temporary is never cut: without its prefix it is the name.
                const std::string temporary = replacement_temporary_name(name);
                EXPECT_EQ(temporary.substr(kReplacePrefix.size()), name);
            }
        }
    }
}

TEST(NameFit, FitNameKeepsShortExtensionsAndWholeLetters) {
    struct Row {
        std::string name;
        std::size_t limit;
        std::string expected;
    };
    const std::string decomposed = repeated("e\u0301", 70);  // 210 bytes
    const std::vector<Row> rows = {
        {std::string(200, 'a'), 200, std::string(200, 'a')},
        {std::string(197, 'a') + ".jpg", 200, std::string(196, 'a') + ".jpg"},
        {decomposed + ".jpg", 200, repeated("e\u0301", 65) + ".jpg"},
        {decomposed + ".jpg", 255, decomposed + ".jpg"},
        // An extension of 17 bytes is cut as part of the name.
        {std::string(250, 'c') + "." + std::string(17, 'e'), 200, std::string(200, 'c')},
    };
    for (const Row& row : rows)
        EXPECT_EQ(fit_name(row.name, row.limit), row.expected) << row.name.size() << " bytes";
}

// A batch planned to the safe names' limit: twins of a long name and a long name taken in the
// destination get "_dupN" forms of at most 200 bytes, each free and each other than the rest.
TEST(NameFit, APlannerOfSafeNamesCutsItsDupFormsToTheirLimit) {
    for (const Letter& letter : kLetters) {
        SCOPED_TRACE(letter.what);
        const std::string name = repeated(letter.unit, 196 / letter.unit.size()) + ".jpg";
        NamePlanner planner([&](const std::string& n) { return n == name; }, kMaxSafeNameBytes);
        bool own = true;
        std::vector<std::string> planned;
        for (int i = 0; i < 12; ++i) {
            planned.push_back(planner.plan(name, false, own));
            EXPECT_FALSE(own);
            EXPECT_LE(planned.back().size(), kMaxSafeNameBytes);
            EXPECT_NE(name_key(planned.back()), name_key(name));
            EXPECT_EQ(sanitize_file_name(planned.back()), planned.back());
        }
        EXPECT_EQ(planned.front(), fitting_duplicate_name(name, 2, kMaxSafeNameBytes));
        EXPECT_EQ(planned.back(), fitting_duplicate_name(name, 13, kMaxSafeNameBytes));
        std::sort(planned.begin(), planned.end());
        EXPECT_EQ(std::adjacent_find(planned.begin(), planned.end()), planned.end());
    }
}

}  // namespace
}  // namespace qvx
