// The name order of the lists: accents and case set aside, digits as numbers, ties told apart.
#include "qvx-core/name_collation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qvx {
namespace {

TEST(NameCollation, SortsAsAPersonLooksNamesUpInBothLanguages) {
    const std::vector<std::string> want{
        "Ábaco.jpg",
        "abelha.jpg",
        "ação.jpg",
        "erica.jpg",
        "Érica.jpg",
        "IMG_9.jpg",
        "IMG_0010 (2).jpg",
        "img_10.jpg",
        "IMG_10.jpg",
        "IMG-2024-WA00009.jpg",
        "IMG-2024-WA00010.jpg",
        "Zebra.jpg",
    };
    for (const char* tag : {"pt-BR", "en", "xx-unknown"}) {
        const NameCollation names(tag);
        std::vector<std::string> got{want.rbegin(), want.rend()};
        std::sort(got.begin(), got.end(), [&](const std::string& a, const std::string& b) {
            const std::weak_ordering k = names.key(a, b);
            return k != 0 ? k < 0 : names.total(a, b) < 0;
        });
        // Digit runs compare by value whatever their zeros; then a blank comes before a dot.
        EXPECT_EQ(got, want) << tag;
    }
}

TEST(NameCollation, KeySetsCaseAndAccentsAsideAndTotalTellsEveryNameApart) {
    const NameCollation names("pt-BR");
    struct Case {
        std::string a, b;
        bool key_equal;
    };
    for (const Case& c : std::vector<Case>{
             {"abelha", "ABELHA", true},
             {"ação", "acao", true},
             {"IMG_7", "IMG_007", true},
             {"IMG_7", "IMG_8", false},
             // The same letters composed and decomposed: equal to a reader, two names on disk.
             {"a\xcc\x81", "\xc3\xa1", true},
             {"bad\xff", "bad\xfe", true},  // invalid bytes read as U+FFFD
         }) {
        EXPECT_EQ(names.key(c.a, c.b) == 0, c.key_equal) << c.a << " " << c.b;
        EXPECT_NE(names.total(c.a, c.b), std::strong_ordering::equal) << c.a << " " << c.b;
        EXPECT_EQ(names.total(c.a, c.b), 0 <=> names.total(c.b, c.a)) << c.a << " " << c.b;
    }
    EXPECT_EQ(names.total("same", "same"), std::strong_ordering::equal);
}

}  // namespace
}  // namespace qvx
