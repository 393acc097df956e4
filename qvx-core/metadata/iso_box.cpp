/*
 * Walks box headers from one sibling to the next by adding each size to the offset, and gives up
 * at the first header that cannot be read or does not fit the range.
 */
#include "qvx-core/metadata/iso_box.hpp"

#include <array>

namespace qvx::metadata {

std::optional<BoxRange> find_box(ByteSource& src, std::uint32_t type, std::uint64_t start,
                                 std::uint64_t end) {
    if (end < start || end - start < 8)
        return std::nullopt;
    std::uint64_t offset = start;
    for (;;) {
        std::array<std::uint8_t, 16> head{};
        const std::optional<std::size_t> got = src.read_at(offset, head);
        if (!got || *got < 8)
            return std::nullopt;
        const std::uint64_t remaining = end - offset;
        std::uint64_t size = load_be32(head.data());
        std::uint64_t header = 8;
        if (size == 0) {
            size = remaining;
        } else if (size == 1) {
            if (*got != 16)
                return std::nullopt;
            size = load_be64(head.data() + 8);
            header = 16;
        }
        if (size < header || size > remaining)
            return std::nullopt;
        if (load_be32(head.data() + 4) == type)
            return BoxRange{offset + header, offset + size};
        // The checks above keep size between 8 and what remains, so each step moves forward and
        // `end - offset` cannot wrap.
        offset += size;
        if (end - offset <= 7)
            return std::nullopt;
    }
}

}  // namespace qvx::metadata
