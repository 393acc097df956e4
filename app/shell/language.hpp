// The interface language: Brazilian Portuguese or English, decided once per process from the
// user's preferred display languages and never changed afterwards. Every message that exists
// in both languages reads `ui_is_english` when it is built. Safe from any thread: the first
// reader decides, concurrent first readers wait for it, and all see the same value.
#pragma once

#include <string>
#include <vector>

namespace qvx {
class NameCollation;
}

namespace qvx::shell {

// True for English. The first call decides from the process environment (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG); later calls return the same answer.
bool ui_is_english();

// The rule on a list of preferred languages, most preferred first (entries that are empty or
// not valid UTF-8 are passed over): Portuguese when no entry is left, or when the first one
// (white space trimmed, ASCII letters lower-cased) is empty or begins with "pt"; English
// otherwise. Returns true for English.
bool detect_ui_language(const std::vector<std::string>& preferred);

// Decides the language before any reader does, or replaces the decision. For tests and for a
// host that learns the language elsewhere; the product never calls it.
void override_ui_language(bool english);

// "en" or "pt-BR", as the page is told.
const char* ui_language_tag();

// The name order of the interface language's lists (see NameCollation).
const NameCollation& ui_name_collation();

// Picks the text of the interface language.
inline const char* pick(const char* portuguese, const char* english) {
    return ui_is_english() ? english : portuguese;
}

}  // namespace qvx::shell
