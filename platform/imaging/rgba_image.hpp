// A decoded picture with transparency: 8-bit RGBA, four bytes per pixel, rows top to bottom
// with no padding. A plain value; copy or move it between threads freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvx::imaging {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
};

}  // namespace qvx::imaging
