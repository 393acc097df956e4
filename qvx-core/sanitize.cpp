/*
 * Turns a proposed text into one usable file name of at most the given number of bytes, or none
 * when nothing usable is left. Characters are mapped first, then the edges are cleaned, then
 * device names are disarmed with a leading underscore. Only a name still too long enters the
 * shortening loop, which repeats the last steps because a cut can undo them.
 */
#include "qvx-core/sanitize.hpp"

#include "qvx-core/names.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

bool is_dropped(char32_t cp) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F))
        return true;  // control characters
    if (cp == 0x200E || cp == 0x200F || cp == 0x061C)
        return true;  // direction marks
    if (cp >= 0x202A && cp <= 0x202E)
        return true;  // embeddings and overrides
    if (cp >= 0x2066 && cp <= 0x2069)
        return true;  // isolates
    return false;
}

// Forbidden characters leave an underscore while dropped ones leave nothing, so "a/b", a tab and
// ":c" give "a_b_c". The length test tells an invalid byte from a genuine U+FFFD, which takes
// three bytes.
std::string map_characters(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto d = unicode::decode_one(name, i);
        if (is_forbidden_in_names(d.cp)) {
            out.push_back('_');
        } else if (!is_dropped(d.cp)) {
            // Pass the bytes through; an invalid byte becomes U+FFFD so the result is UTF-8.
            if (d.cp == 0xFFFD && d.len == 1)
                unicode::append_utf8(out, 0xFFFD);
            else
                out.append(name.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

void strip_trailing_dots_and_spaces(std::string& text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
}

}  // namespace

bool is_forbidden_in_names(char32_t cp) {
    switch (cp) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

// The limit counts UTF-8 bytes, not characters.
std::optional<std::string> sanitize_file_name(std::string_view name, std::size_t limit) {
    const std::string mapped = map_characters(name);
    std::string text(unicode::trim_white_space(mapped));
    if (text.empty() || text == "." || text == "..")
        return std::nullopt;

    // Leading dots would make a hidden file, so "..a.jpg" becomes "__a.jpg". Doing this before the
    // trailing strip lets "..." survive as "___" instead of vanishing.
    for (char& c : text) {
        if (c != '.')
            break;
        c = '_';
    }
    strip_trailing_dots_and_spaces(text);
    if (text.empty())
        return std::nullopt;
    if (is_reserved_name(text))
        text.insert(text.begin(), '_');
    if (text.size() <= limit)
        return text;

    // The cut can leave a trailing dot or space, a bare extension or a reserved stem behind:
    // run those steps again on what it leaves, and cut again while that grows the name.
    for (;;) {
        std::string cut = fit_name(text, limit);
        const auto dot = find_extension(cut);
        const bool stem_empty = cut.empty() || (dot && *dot == 0) || cut.front() == '.';
        if (stem_empty)
            return std::nullopt;
        strip_trailing_dots_and_spaces(cut);
        if (cut.empty())
            return std::nullopt;
        if (is_reserved_name(cut))
            cut.insert(cut.begin(), '_');
        // The underscore just added can push a name that fitted exactly one byte over the limit,
        // hence another round.
        if (cut.size() <= limit)
            return cut;
        text = std::move(cut);
    }
}

bool is_reserved_name(std::string_view name) {
    // The stem ends at the first dot, not the last, and loses its trailing spaces: "nul .tar.gz"
    // is tested as "NUL".
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    const std::string upper = unicode::to_upper(stem);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$")
        return true;
    if (upper.size() < 4)
        return false;
    const std::string_view head = std::string_view(upper).substr(0, 3);
    if (head != "COM" && head != "LPT")
        return false;
    const std::string_view rest = std::string_view(upper).substr(3);
    const auto d = unicode::decode_one(rest, 0);
    // Exactly one character may follow COM or LPT, so "COM1" is reserved but "COM10" is not.
    if (d.len != rest.size())
        return false;
    // The superscript digits one, two and three count like plain digits; zero does not.
    return (d.cp >= '1' && d.cp <= '9') || d.cp == 0xB9 || d.cp == 0xB2 || d.cp == 0xB3;
}

}  // namespace qvx
