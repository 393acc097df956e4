// Boxes of the ISO base media file format (MP4, QuickTime, HEIF, CR3) as the capture-date
// reader walks them: a 32-bit big-endian size, a four-character type, a 64-bit size when the
// first is 1, and a size of 0 meaning "to the end of the range". Reads headers only. Pure
// functions over a ByteSource; safe wherever the source is.
#pragma once

#include <cstdint>
#include <optional>

#include "qvx-core/metadata/byte_source.hpp"

namespace qvx::metadata {

// Where a box's payload starts and where the box ends (absolute offsets in the source).
struct BoxRange {
    std::uint64_t payload = 0;
    std::uint64_t end = 0;
    bool operator==(const BoxRange&) const = default;
};

// The first box of `type` among the boxes that lie one after the other from `start` within
// [start, end). Does not descend into boxes. Absent when the range is shorter than a header,
// a header cannot be read, a size is smaller than its header or larger than what remains of
// the range, or no box has that type.
std::optional<BoxRange> find_box(ByteSource& src, std::uint32_t type, std::uint64_t start,
                                 std::uint64_t end);

}  // namespace qvx::metadata
