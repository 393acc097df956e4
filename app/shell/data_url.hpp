// Pictures as `data:` URLs, which the page shows directly: "data:" + MIME type + ";base64," +
// the bytes in standard Base64 (RFC 4648, with "=" padding). The MIME type follows the first
// bytes: the PNG signature gives "image/png", "GIF8" "image/gif", "BM" "image/bmp", anything
// else (fewer than two bytes included) "image/jpeg". Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::shell {

std::string_view picture_mime_type(std::span<const std::uint8_t> bytes);

std::string base64_encode(std::span<const std::uint8_t> bytes);

// The bytes of a text that `base64_encode` gives for them, appended to `out`; false (with `out`
// as it was) for any other text: a character outside the alphabet, a length that is not a
// multiple of four, padding anywhere but at the end, or bits left over in the last character.
bool base64_decode_exact(std::string_view text, std::string& out);

std::string data_url(std::span<const std::uint8_t> bytes);

// As `data_url`, taking the buffer over (it is freed once the text is made).
std::string png_data_url(std::vector<std::uint8_t>&& bytes);

}  // namespace qvx::shell
