// PNG through libpng: encoding an RGBA picture (8 bits per channel, not interlaced, the fast
// deflate setting) and decoding a PNG file shrunk on the fly to fit a square. Safe to call from
// several threads at once (each call has its own codec).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "platform/imaging/imaging_error.hpp"
#include "platform/imaging/rgba_image.hpp"

namespace qvx::imaging {

std::expected<std::vector<std::uint8_t>, ImagingError> encode_png(const RgbaImage& image);

// Any PNG (palette, grey, 16-bit, with or without alpha) as RGBA fitted within `max_side`.
// Interlaced files are decoded whole and refused above 50 megapixels; others stream row by row.
// A header declaring more than the thumbnail pixel budget (pixel_budget.hpp) is refused before
// any row is read.
std::expected<RgbaImage, ImagingError> decode_png_file_fitted(const std::filesystem::path& path,
                                                              std::uint32_t max_side);

}  // namespace qvx::imaging
