/*
 * Turns picture bytes into text a page can show, and strictly decodes Base64 back to bytes.
 * `data_url` joins the type guessed from the leading bytes with the encoded content, and
 * `png_data_url` adds only ownership of the buffer. No state is kept between calls.
 */
#include "app/shell/data_url.hpp"

#include <cstring>

#include <sodium.h>

namespace qvx::shell {

std::string_view picture_mime_type(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47};
    // The length test comes first, so `memcmp` never reads past a short buffer.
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
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as `i + 3 <= size` because `size - 3` would wrap around for inputs under three
    // bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        // The bytes of "Man" make 0x4D616E, whose four 6-bit groups 19, 22, 5 and 46 give "TWFu".
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left: "M" gives "TQ==", the low four bits of the second group being zero.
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
    // libsodium's decoder with padding required, nothing skipped and no bits left over; it
    // stops at the first character outside the alphabet, which then must be the text's end.
    const std::size_t before = out.size();
    // An upper bound, as padding yields fewer bytes: "TQ==" gets room for 3 and fills 1.
    out.resize(before + text.size() / 4 * 3);
    std::size_t length = 0;
    const char* end = nullptr;
    const bool decoded = text.size() % 4 == 0 &&
                         sodium_base642bin(reinterpret_cast<unsigned char*>(out.data() + before),
                                           out.size() - before, text.data(), text.size(), nullptr,
                                           &length, &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                         end == text.data() + text.size();
    // Trims the unused room, or restores the old length on failure.
    out.resize(decoded ? before + length : before);
    return decoded;
}

std::string data_url(std::span<const std::uint8_t> bytes) {
    std::string out = "data:";
    out += picture_mime_type(bytes);
    out += ";base64,";
    out += base64_encode(bytes);
    return out;
}

std::string png_data_url(std::vector<std::uint8_t>&& bytes) {
    // Binding to the parameter alone would leave the buffer with the caller; the move into a local
    // is what releases it on return.
    const std::vector<std::uint8_t> owned = std::move(bytes);
    return data_url(owned);
}

}  // namespace qvx::shell
