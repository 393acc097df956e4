/*
 * Reads, checks and transforms UTF-8 text, with a hand-written decoder for validation, repair and
 * trimming and ICU for normalisation, case mapping, grapheme breaks and properties. The loops over
 * raw bytes step by the length decode_one reports, which is at least 1, so they end on malformed
 * input too. Calls into ICU strings go through UTF-16 and back by from_utf8 and to_utf8, and pure
 * ASCII text skips that trip. No state is kept between calls.
 */
#include "qvx-core/unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

namespace qvx::unicode {

namespace {

std::string to_utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

icu::UnicodeString from_utf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The loop variable is unsigned because plain char may be signed, and then no byte would ever
// compare as 0x80 or more. Empty text counts as ASCII.
bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

}  // namespace

// The lead byte gives the length, the first payload bits and the smallest code point that length
// may encode. `pos` must be below text.size(), since the lead byte is read unchecked. A failure
// consumes one byte only, so decoding resumes at the very next byte: a truncated E2 82 at the end
// of the text yields two U+FFFD.
Decoded decode_one(std::string_view text, std::size_t pos) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const unsigned char c = s[pos];
    if (c < 0x80)
        return {c, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 are left out because they could only start overlong forms; stray continuation
    // bytes also fall through to the last branch.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return {0xFFFD, 1};
    }
    if (pos + len > n)
        return {0xFFFD, 1};
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char cc = s[pos + i];
        if ((cc & 0xC0) != 0x80)
            return {0xFFFD, 1};
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Catches what the lead byte alone can't: E0 80 80 decodes to 0, below the minimum 0x800, and
    // F4 90 80 80 to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {0xFFFD, 1};
    return {cp, len};
}

// Does no range check of its own; code points from decode_one already fit. U+FFFD takes the
// three-byte branch and becomes EF BF BD.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode_one(text, i);
        // The length tells an error from a genuine U+FFFD in the text, which decodes with length
        // 3.
        if (d.cp == 0xFFFD && d.len == 1 && static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
        i += d.len;
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    if (is_valid_utf8(text))
        return std::string(text);
    std::string out;
    // A replacement puts three bytes in place of one, so the spare 8 bytes cover four of them
    // before the string has to grow.
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode_one(text, i);
        append_utf8(out, d.cp);
        i += d.len;
    }
    return out;
}

std::string to_nfc(std::string_view text) {
    if (is_ascii(text))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // The instance is a shared one owned by ICU and must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // On failure the caller still gets well-formed UTF-8, though not normalised.
    if (U_FAILURE(status))
        return lossy_utf8(text);
    const icu::UnicodeString src = from_utf8(text);
    const icu::UnicodeString out = nfc->normalize(src, status);
    if (U_FAILURE(status))
        return lossy_utf8(text);
    return to_utf8(out);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString s = from_utf8(text);
    // The root locale keeps the result independent of the machine's language settings, such as the
    // Turkish rules for dotted and dotless i.
    s.toLower(icu::Locale::getRoot());
    return to_utf8(s);
}

std::string to_upper(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    icu::UnicodeString s = from_utf8(text);
    // The result may be longer than the input: "ß" becomes "SS".
    s.toUpper(icu::Locale::getRoot());
    return to_utf8(s);
}

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
    std::vector<std::size_t> out{0};
    if (text.empty())
        return out;
    // ICU reads invalid UTF-8 as U+FFFD but keeps byte offsets into the original text.
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // ICU calls do nothing once `status` holds a failure, so this one check covers both opening
    // the text and creating the iterator.
    if (U_FAILURE(status) || !it) {
        if (ut)
            utext_close(ut);
        // Without ICU's data, fall back to code-point boundaries (never inside a character).
        for (std::size_t i = 0; i < text.size();) {
            i += decode_one(text, i).len;
            out.push_back(i);
        }
        return out;
    }
    it->setText(ut, status);
    // Offset 0 is already in `out`, so the walk starts with next(). For "e", U+0301, "x" (bytes 65
    // CC 81 78) the result is {0, 3, 4}; the code-point fallback would give {0, 1, 3, 4}.
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
        out.push_back(static_cast<std::size_t>(b));
    utext_close(ut);
    if (out.back() != text.size())
        out.push_back(text.size());
    return out;
}

bool is_white_space(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

// Returns a view into the caller's bytes, valid only as long as they are. An invalid byte reads as
// U+FFFD, which isn't white space, and so is kept.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_one(text, begin);
        if (!is_white_space(d.cp))
            break;
        begin += d.len;
    }
    // Walk forward remembering the end of the last non-space character.
    std::size_t end = begin;
    // For " a b " `begin` is 1 and `end` moves to 2 and then 4, so the inner space stays.
    // All-space text leaves `end` at `begin`, giving an empty view.
    for (std::size_t i = begin; i < text.size();) {
        const Decoded d = decode_one(text, i);
        i += d.len;
        if (!is_white_space(d.cp))
            end = i;
    }
    return text.substr(begin, end - begin);
}

int compare_code_points(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code-point order for well-formed text.
    const std::string na = to_nfc(a);
    const std::string nb = to_nfc(b);
    // std::string compares bytes as unsigned values, so non-ASCII characters sort after ASCII
    // ones. Normalising first makes "e" plus U+0301 equal to the single character "é".
    const int c = na.compare(nb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace qvx::unicode
