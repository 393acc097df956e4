// Decoding JPEG files shrunk to fit a square, through libjpeg-turbo: the decoder itself scales
// by 1/2, 1/4 or 1/8 where that still leaves at least the wanted size, and a box filter does
// the rest while scanlines arrive, so a large photo never sits in memory whole. Greyscale and
// CMYK files come out as RGB. A picture whose header declares more than the thumbnail pixel
// budget (pixel_budget.hpp) is refused before decoding. Safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "platform/imaging/imaging_error.hpp"
#include "platform/imaging/rgba_image.hpp"

namespace qvx::imaging {

std::expected<RgbaImage, ImagingError> decode_jpeg_fitted(std::span<const std::uint8_t> bytes,
                                                          std::uint32_t max_side);

}  // namespace qvx::imaging
