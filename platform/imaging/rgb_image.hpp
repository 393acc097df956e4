// A decoded picture in memory: 8-bit RGB, three bytes per pixel, rows top to bottom with no
// padding. A plain value; copy or move it between threads freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvx::imaging {

struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3 bytes

    std::size_t stride() const { return static_cast<std::size_t>(width) * 3; }
};

}  // namespace qvx::imaging
