// Encoding RGB pictures as baseline JPEG through libjpeg-turbo, at quality 90 with 4:2:0 chroma
// subsampling. Safe to call from several threads at once (each call has its own encoder).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "platform/imaging/imaging_error.hpp"
#include "platform/imaging/rgb_image.hpp"

namespace qvx::imaging {

inline constexpr int kJpegQuality = 90;

// The complete JPEG file (FF D8 ... FF D9) of `image`, with a JFIF header and no other
// metadata. Fails with libjpeg's message for an empty picture, one wider or taller than
// 65,500 pixels, or a pixel buffer that does not match the size.
std::expected<std::vector<std::uint8_t>, ImagingError> encode_jpeg(const RgbImage& image);

// Encodes `image` and writes it to `path`, creating the file or truncating an existing one.
// Fails with libjpeg's error, or with the system's text and errno when the file cannot be
// written; a failed write may leave a partial file, which the caller owns.
std::expected<void, ImagingError> encode_jpeg_file(const RgbImage& image,
                                                   const std::filesystem::path& path);

}  // namespace qvx::imaging
