#include "app/shell/data_url.hpp"

#include <cstring>

namespace qvx::shell {

std::string_view picture_mime_type(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47};
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), kPng, 4) == 0)
        return "image/png";
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "GIF8", 4) == 0)
        return "image/gif";
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        return "image/bmp";
    return "image/jpeg";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t n = bytes[i] << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

bool base64_decode_exact(std::string_view text, std::string& out) {
    if (text.size() % 4 != 0)
        return false;
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    const std::size_t before = out.size();
    out.reserve(before + text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t pad = !last ? 0 : text[i + 3] != '=' ? 0 : text[i + 2] != '=' ? 1 : 2;
        std::uint32_t n = 0;
        bool ok = true;
        for (std::size_t k = 0; k < 4 - pad; ++k) {
            const int v = value(text[i + k]);
            ok = ok && v >= 0;
            n = (n << 6) | static_cast<std::uint32_t>(v < 0 ? 0 : v);
        }
        n <<= 6 * pad;
        // The bits a padded group leaves over are zero in the encoder's own text.
        ok = ok && (pad == 0 || (n & (pad == 1 ? 0xFFu : 0xFFFFu)) == 0);
        if (!ok) {
            out.resize(before);
            return false;
        }
        out += static_cast<char>(n >> 16);
        if (pad < 2)
            out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1)
            out += static_cast<char>(n & 0xFF);
    }
    return true;
}

std::string data_url(std::span<const std::uint8_t> bytes) {
    std::string out = "data:";
    out += picture_mime_type(bytes);
    out += ";base64,";
    out += base64_encode(bytes);
    return out;
}

std::string png_data_url(std::vector<std::uint8_t>&& bytes) {
    const std::vector<std::uint8_t> owned = std::move(bytes);
    return data_url(owned);
}

}  // namespace qvx::shell
