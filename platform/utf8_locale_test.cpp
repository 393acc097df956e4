#include "platform/utf8_locale.hpp"

#include <langinfo.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/testing/child_run.hpp"

namespace qvx::locale {
namespace {

// Each case runs in a child, since the locale belongs to the whole process. The child reports
// the character set and the numeric locale it ended with (which must not change).
std::string locale_under(const char* lc_all, const char* lang) {
    const auto run = testing_support::run_in_child([&](int out) {
        ::unsetenv("LC_CTYPE");
        if (lc_all)
            ::setenv("LC_ALL", lc_all, 1);
        else
            ::unsetenv("LC_ALL");
        if (lang)
            ::setenv("LANG", lang, 1);
        else
            ::unsetenv("LANG");
        const bool utf8 = use_utf8_character_type();
        const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
        const std::string text = std::string(utf8 ? "utf8 " : "not-utf8 ") +
                                 ::nl_langinfo(CODESET) + " " + (numeric ? numeric : "?");
        (void)!::write(out, text.data(), text.size());
    });
    return run.text;
}

TEST(Utf8Locale, TheCharacterTypeIsUtf8WhateverTheUsersLocale) {
    struct Case {
        const char* lc_all;
        const char* lang;
        const char* want;
    } cases[] = {
        // No locale at all, or "C"/"POSIX": UTF-8 text; numbers keep the C library's "C".
        {nullptr, nullptr, "utf8 UTF-8 C"},
        {"C", nullptr, "utf8 UTF-8 C"},
        {"POSIX", nullptr, "utf8 UTF-8 C"},
        // A locale the system lacks: as "C".
        {"xx_YY.NOPE", nullptr, "utf8 UTF-8 C"},
        // Already UTF-8: taken as it is.
        {nullptr, "C.UTF-8", "utf8 UTF-8 C"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(locale_under(c.lc_all, c.lang), c.want)
            << (c.lc_all ? c.lc_all : "-") << " / " << (c.lang ? c.lang : "-");
}

}  // namespace
}  // namespace qvx::locale
