/*
 * Turns locale variables into an ordered list of language tags; a tag named twice stays in twice.
 */
#include "platform/locale.hpp"

namespace qvx::locale {

std::string language_of_locale(std::string_view locale_name) {
    // With neither mark present the cut is npos, and substr keeps the whole name.
    const std::size_t cut = locale_name.find_first_of(".@");
    const std::string_view tag = locale_name.substr(0, cut);
    if (tag == "C" || tag == "POSIX")
        return {};
    return std::string(tag);
}

std::vector<std::string> preferred_languages(const env::EnvLookup& env) {
    std::vector<std::string> out;
    auto add = [&out](std::string_view locale_name) {
        std::string tag = language_of_locale(locale_name);
        if (!tag.empty())
            out.push_back(std::move(tag));
    };

    if (const auto list = env("LANGUAGE")) {
        std::string_view rest = *list;
        while (true) {
            const std::size_t colon = rest.find(':');
            add(rest.substr(0, colon));
            // The check comes after the add, so the last entry, which no colon follows, is kept
            // too.
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    // LC_ALL overrides LC_MESSAGES, which overrides LANG: only the one in force counts.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = env(name);
        if (value && !value->empty()) {
            add(*value);
            // Stops even when `add` dropped the value, so LC_ALL=C hides a LANG that names a
            // language.
            break;
        }
    }
    return out;
}

}  // namespace qvx::locale
