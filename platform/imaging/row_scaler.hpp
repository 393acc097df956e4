// Shrinks a picture while its rows arrive one by one, so that a large source never has to be
// held whole: each output pixel is the average of the source pixels that fall on it (a box
// filter). The output size is the source size fitted within a square of `max_side` pixels,
// aspect kept, never enlarged. Input rows are RGBA; one scaler per picture, one thread.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/imaging/rgba_image.hpp"

namespace qvx::imaging {

// The size of `width` x `height` fitted within `max_side` (each side at least 1).
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t max_side);

class RowScaler {
  public:
    RowScaler(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t max_side);

    // The next source row, `src_width` * 4 bytes.
    void add_row(std::span<const std::uint8_t> rgba);

    // The picture once every source row was added.
    RgbaImage finish();

  private:
    void flush_row();

    std::uint32_t src_w_, src_h_;
    RgbaImage out_;
    std::vector<std::uint32_t> sums_;    // per output pixel and channel of the current row
    std::vector<std::uint32_t> counts_;  // per output pixel
    std::vector<std::uint32_t> column_;  // output column of each source column
    std::uint32_t src_y_ = 0;
    std::uint32_t out_y_ = 0;
};

}  // namespace qvx::imaging
