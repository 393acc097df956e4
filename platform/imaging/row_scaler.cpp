/*
 * Averages source rows into a smaller picture as they arrive. The constructor fixes the output
 * size and maps each source column to an output column. add_row adds a row to the running sums,
 * flush_row turns the sums into one output row, and finish flushes what is left.
 */
#include "platform/imaging/row_scaler.hpp"

#include <algorithm>

namespace qvx::imaging {

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t max_side) {
    if (width <= max_side && height <= max_side)
        return {std::max(width, 1u), std::max(height, 1u)};
    if (width >= height) {
        // Rounds to nearest by adding half the divisor, in 64 bits so that the product cannot
        // overflow: 1000 x 800 at 256 gives (204800 + 500) / 1000 = 205.
        const auto h = static_cast<std::uint32_t>(
            (static_cast<std::uint64_t>(height) * max_side + width / 2) / width);
        // A 10000 x 10 strip at 256 would round to height 0.
        return {max_side, std::max(h, 1u)};
    }
    const auto w = static_cast<std::uint32_t>(
        (static_cast<std::uint64_t>(width) * max_side + height / 2) / height);
    return {std::max(w, 1u), max_side};
}

RowScaler::RowScaler(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t max_side)
    : src_w_(src_width), src_h_(src_height) {
    const auto [w, h] = fit_within(src_width, src_height, max_side);
    out_.width = w;
    out_.height = h;
    out_.pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
    sums_.assign(static_cast<std::size_t>(w) * 4, 0);
    counts_.assign(w, 0);
    column_.resize(src_width);
    // Ten columns shrunk to four map to 0 0 0 1 1 2 2 2 3 3.
    for (std::uint32_t x = 0; x < src_width; ++x)
        column_[x] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * w / src_width);
}

void RowScaler::add_row(std::span<const std::uint8_t> rgba) {
    // Surplus or short rows are ignored and do not advance the source position.
    if (src_y_ >= src_h_ || rgba.size() < static_cast<std::size_t>(src_w_) * 4)
        return;
    const auto target =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(src_y_) * out_.height / src_h_);
    // The source row belongs to a later output row, so the finished one is written and its sums
    // cleared first.
    while (out_y_ < target)
        flush_row();
    for (std::uint32_t x = 0; x < src_w_; ++x) {
        const std::uint32_t ox = column_[x];
        for (int c = 0; c < 4; ++c)
            sums_[ox * 4 + c] += rgba[x * 4 + c];
        ++counts_[ox];
    }
    ++src_y_;
}

void RowScaler::flush_row() {
    if (out_y_ >= out_.height)
        return;
    std::uint8_t* row = out_.pixels.data() + static_cast<std::size_t>(out_y_) * out_.stride();
    for (std::uint32_t x = 0; x < out_.width; ++x) {
        const std::uint32_t n = counts_[x];
        for (int c = 0; c < 4; ++c)
            row[x * 4 + c] = n ? static_cast<std::uint8_t>((sums_[x * 4 + c] + n / 2) / n) : 0;
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    std::fill(counts_.begin(), counts_.end(), 0);
    ++out_y_;
}

RgbaImage RowScaler::finish() {
    // add_row flushes a row only when the next one begins, so the last is still pending here.
    while (out_y_ < out_.height)
        flush_row();
    return std::move(out_);
}

}  // namespace qvx::imaging
