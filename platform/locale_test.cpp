/*
 * Checks the order, filtering and trimming of language tags against tables of variables, without
 * touching the real environment.
 */
#include "platform/locale.hpp"

#include <gtest/gtest.h>

namespace qvx::locale {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

TEST(PreferredLanguages, FollowsTheVariablesInOrder) {
    struct Case {
        Table vars;
        std::vector<std::string> want;
    };
    // Each case pairs the variables set with the tags expected. ":C:fr@euro:" splits into an empty
    // entry, "C", "fr@euro" and another empty one, which leaves "fr"; an empty LC_ALL counts as
    // unset, so LC_MESSAGES decides.
    const Case cases[] = {
        {{}, {}},
        {{{"LANG", "pt_BR.UTF-8"}}, {"pt_BR"}},
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANG", "POSIX"}}, {}},
        {{{"LANGUAGE", "en_US:pt_BR"}, {"LANG", "de_DE.UTF-8"}}, {"en_US", "pt_BR", "de_DE"}},
        {{{"LANGUAGE", ":C:fr@euro:"}, {"LANG", "C"}}, {"fr"}},
        {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "es_ES.UTF-8"}, {"LANG", "en"}},
         {"es_ES"}},
        // LC_ALL is the locale in force; a "C" there hides LANG.
        {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, {}},
        {{{"LC_ALL", "en_GB.ISO-8859-1"}, {"LANG", "pt_BR"}}, {"en_GB"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preferred_languages(env::table_env(c.vars)), c.want);
}

TEST(PreferredLanguages, StripsCodesetAndModifier) {
    EXPECT_EQ(language_of_locale("pt_BR.UTF-8@x"), "pt_BR");
    EXPECT_EQ(language_of_locale("sr@latin"), "sr");
    EXPECT_EQ(language_of_locale("C.UTF-8"), "");
    // Nothing stands before the codeset, so the tag is empty.
    EXPECT_EQ(language_of_locale(".UTF-8"), "");
}

}  // namespace
}  // namespace qvx::locale
