#include "app/shell/language.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/env.hpp"
#include "platform/locale.hpp"
#include "qvx-core/name_collation.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {

namespace {

// The one process-wide language flag (see the header). 0 undecided, 1 Portuguese, 2 English.
std::atomic<int> g_language{0};
std::once_flag g_detect_once;

}  // namespace

bool detect_ui_language(const std::vector<std::string>& preferred) {
    // An entry that is not valid text names no language and is passed over.
    const auto named = std::find_if(preferred.begin(), preferred.end(), [](const std::string& e) {
        return !e.empty() && unicode::is_valid_utf8(e);
    });
    if (named == preferred.end())
        return false;
    std::string first(unicode::trim_white_space(*named));
    for (char& c : first)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (first.empty() || first.starts_with("pt"))
        return false;
    return true;
}

bool ui_is_english() {
    std::call_once(g_detect_once, [] {
        if (g_language.load() != 0)
            return;  // already overridden
        const bool english = detect_ui_language(locale::preferred_languages(env::process_env()));
        int expected = 0;
        g_language.compare_exchange_strong(expected, english ? 2 : 1);
    });
    return g_language.load(std::memory_order_acquire) == 2;
}

void override_ui_language(bool english) {
    g_language.store(english ? 2 : 1, std::memory_order_release);
}

const char* ui_language_tag() {
    return ui_is_english() ? "en" : "pt-BR";
}

const NameCollation& ui_name_collation() {
    // Immutable once built; one per language because tests may change the language.
    static const NameCollation english("en");
    static const NameCollation portuguese("pt-BR");
    return ui_is_english() ? english : portuguese;
}

}  // namespace qvx::shell
