// How large a picture may be for a thumbnail, judged from its header before any pixel is
// decoded. Decoding time grows with the pixel count whatever the file's size (a 10 MB PNG can
// declare 2.5 gigapixels), so a declared size above the budget gives no thumbnail. The budget
// sits above every common camera and phone sensor (108 MP is 12,000 x 9,000), and a side is at
// most 65,535 pixels (what JPEG can hold), which keeps one decoded row small. Constants only.
#pragma once

#include <cstdint>

namespace qvx::imaging {

inline constexpr std::uint64_t kMaxThumbnailSourcePixels = 120'000'000;
inline constexpr std::uint64_t kMaxThumbnailSourceSide = 65'535;

inline bool within_thumbnail_budget(std::uint64_t width, std::uint64_t height) {
    return width <= kMaxThumbnailSourceSide && height <= kMaxThumbnailSourceSide &&
           width * height <= kMaxThumbnailSourcePixels;
}

}  // namespace qvx::imaging
