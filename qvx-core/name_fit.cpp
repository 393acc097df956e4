/*
 * Forms shortened and derived names in bytes of UTF-8. Both shortening functions split at
 * `find_extension`, reserve the bytes of the extension (and of the mark), then give what is left
 * to one cutter; the replacement name goes round the cutter.
 */
#include "qvx-core/name_fit.hpp"

#include <fmt/format.h>

#include "qvx-core/names.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

constexpr std::size_t kLongestKeptExtension = 16;

// The longest start of `stem` that ends between two grapheme clusters and has at most `room`
// bytes.
std::string_view cut_between_letters(std::string_view stem, std::size_t room) {
    if (stem.size() <= room)
        return stem;
    std::size_t keep = 0;
    // The boundaries must ascend, as the walk stops at the first one past `room`. With clusters of
    // 3 bytes and room 5, it keeps 3; a first cluster wider than `room` leaves an empty stem.
    for (std::size_t b : unicode::grapheme_boundaries(stem)) {
        if (b > room)
            break;
        keep = b;
    }
    return stem.substr(0, keep);
}

}  // namespace

std::string fit_name(std::string_view name, std::size_t limit) {
    if (name.size() <= limit)
        return std::string(name);
    std::string_view stem = name;
    std::string_view suffix;
    if (const auto dot = find_extension(name)) {
        const std::size_t ext_len = name.size() - *dot - 1;
        // Keeping dot and extension within `limit` also stops `limit - suffix.size()` below from
        // wrapping round.
        if (ext_len >= 1 && ext_len <= kLongestKeptExtension && ext_len + 1 <= limit) {
            stem = name.substr(0, *dot);
            suffix = name.substr(*dot);
        }
    }
    std::string out(cut_between_letters(stem, limit - suffix.size()));
    out.append(suffix);
    return out;
}

std::string fitting_duplicate_name(std::string_view path, std::uint64_t n, std::size_t limit) {
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = path.substr(start);
    std::string out(path.substr(0, start));
    const auto dot = find_extension(name);
    std::string_view stem = name.substr(0, dot.value_or(name.size()));
    std::string_view extension = name.substr(stem.size());
    const std::string mark = fmt::format("_dup{}", n);
    // Equality counts as no room, since the stem would get zero bytes: at limit 10, "photo.jpg"
    // with "_dup10" (4 + 6) drops its extension and becomes "phot_dup10".
    if (extension.size() + mark.size() >= limit) {
        stem = name;
        extension = {};
    }
    const std::size_t room =
        limit > extension.size() + mark.size() ? limit - extension.size() - mark.size() : 0;
    out.append(cut_between_letters(stem, room));
    out += mark;
    out.append(extension);
    return out;
}

std::string replacement_temporary_name(std::string_view name) {
    std::string out(kReplacePrefix);
    out.append(name);
    return out;
}

}  // namespace qvx
