// The "<length>:<bytes>" fields of the records earlier versions wrote (the undo's and the
// finalise's), still read so that a job cut short under an earlier version can be finished.
#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qvx {

// The field at `pos` of `text`, `pos` moved past it; none when `text` holds no whole field there.
inline std::optional<std::string> take_length_field(std::string_view text, std::size_t& pos) {
    std::size_t length = 0;
    const char* begin = text.data() + pos;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), length);
    if (ec != std::errc() || end == begin || end == text.data() + text.size() || *end != ':')
        return std::nullopt;
    pos = static_cast<std::size_t>(end - text.data()) + 1;
    if (length > text.size() - pos)
        return std::nullopt;
    std::string field(text.substr(pos, length));
    pos += length;
    return field;
}

}  // namespace qvx
