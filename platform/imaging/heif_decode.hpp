// Decoding HEIC (HEIF with HEVC) pictures held in memory, through libheif. The primary image
// is decoded with the file's own rotation, mirror and crop applied, so the pixels come out the
// way the picture is meant to be seen; pictures of more than 8 bits per channel are reduced to
// 8. Safe to call from several threads at once (each call has its own decoder).
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "platform/imaging/imaging_error.hpp"
#include "platform/imaging/rgb_image.hpp"

namespace qvx::imaging {

// The primary picture of the HEIF file in `bytes`, as 8-bit RGB. Fails with libheif's error
// when the container is damaged, no decoder for its coding is present, or decoding fails.
std::expected<RgbImage, ImagingError> decode_image_from_memory(std::span<const std::uint8_t> bytes);

}  // namespace qvx::imaging
