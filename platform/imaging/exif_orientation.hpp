// The EXIF orientation of a JPEG and the turn it asks for. Phones often store a portrait photo
// as landscape pixels with Orientation 6 ("rotate 90° clockwise to show"); a thumbnail made of
// the raw pixels shows it sideways. The reader looks only at the APP1 "Exif" segment before the
// picture data, bounds-checked at every step; anything it cannot read counts as 1 (as stored).
//
// Pure functions over bytes and pixels; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "platform/imaging/rgba_image.hpp"

namespace qvx::imaging {

// The Orientation tag (1-8) of IFD0 in the JPEG's Exif block; 1 when there is none, it cannot
// be read, or its value is out of range.
int jpeg_exif_orientation(std::span<const std::uint8_t> jpeg);

// The picture as it is meant to be seen for an EXIF orientation: 2 mirrors left to right,
// 3 turns half round, 4 mirrors top to bottom, 5 transposes, 6 turns a quarter clockwise,
// 7 transposes the other way, 8 turns a quarter anticlockwise; anything else leaves it.
RgbaImage apply_exif_orientation(RgbaImage image, int orientation);

}  // namespace qvx::imaging
