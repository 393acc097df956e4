/*
 * Converts between file names and item ids, one component at a time. Writing escapes the bytes an
 * id may not carry; reading splits at slashes, decodes each piece and writes it again to compare.
 * That comparison makes the writer the single definition of a valid id, so a change to its escapes
 * changes what is accepted as well.
 */
#include "qvx-device/mock/mock_ids.hpp"

#include <algorithm>

#include "platform/hex_digit.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::device {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The byte is unsigned so that the shift gives an index from 0 to 15; a negative char would index
// outside the table.
void append_escape(std::string& out, unsigned char byte) {
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

std::optional<std::string> decode_component(std::string_view piece) {
    std::string out;
    out.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] != '%') {
            out.push_back(piece[i]);
            continue;
        }
        // Both digits must be present: in "a%4" the sign is at 1 and the size is 3, so 3 >= 3
        // refuses it.
        if (i + 2 >= piece.size())
            return std::nullopt;
        const int high = hex_digit(piece[i + 1]);
        const int low = hex_digit(piece[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

}  // namespace

std::string mock_id_component(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto d = unicode::decode_one(name, i);
        const auto byte = static_cast<unsigned char>(name[i]);
        // A real U+FFFD in the name takes three bytes, so a length of 1 marks a byte that could
        // not be decoded.
        const bool invalid = d.cp == 0xFFFD && d.len == 1;
        if (invalid || byte < 0x20 || byte == 0x7F || byte == '%' || byte == ':' || byte == '\\') {
            append_escape(out, byte);
            i += 1;
        } else {
            out.append(name.substr(i, d.len));
            i += d.len;
        }
    }
    return out;
}

std::string mock_child_id(std::string_view parent, std::string_view name) {
    std::string id(parent);
    if (!id.empty())
        id.push_back('/');
    id += mock_id_component(name);
    return id;
}

std::optional<std::vector<std::string>> mock_id_names(std::string_view id) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true) {
        const auto end = std::min(id.find('/', start), id.size());
        const std::string_view piece = id.substr(start, end - start);
        if (piece.empty() || piece == "." || piece == "..")
            return std::nullopt;
        auto name = decode_component(piece);
        // Writing "%2E%2E" back gives "..", and "a%2Fb" gives "a/b"; neither equals its piece, so
        // an escape cannot bring in a parent step or a separator.
        if (!name || name->find('\0') != std::string::npos || mock_id_component(*name) != piece)
            return std::nullopt;
        names.push_back(std::move(*name));
        if (end == id.size())
            return names;
        start = end + 1;
    }
}

}  // namespace qvx::device
