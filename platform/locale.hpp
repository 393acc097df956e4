// The user's preferred display languages, read from the locale variables the way the C
// library's message catalogues choose a language: first every entry of LANGUAGE (a list split
// on ':'), then the locale that governs messages (the first non-empty of LC_ALL, LC_MESSAGES,
// LANG). Each entry loses its codeset (".UTF-8") and modifier ("@euro"); empty entries and the
// plain locales "C" and "POSIX" name no language and are left out. Pure over the lookup it is
// given; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/env.hpp"

namespace qvx::locale {

// The language tag of one locale name: the name without its codeset and modifier
// ("pt_BR.UTF-8@x" gives "pt_BR"); empty for "C", "POSIX" and names that hold nothing else.
std::string language_of_locale(std::string_view locale_name);

// The preferred languages in order, most preferred first; empty when none is named.
std::vector<std::string> preferred_languages(const env::EnvLookup& env);

}  // namespace qvx::locale
