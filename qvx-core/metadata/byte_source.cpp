/*
 * Copies bytes out of a memory block, clipped at its end, and turns a source's byte count into ok,
 * short_read or error.
 */
#include "qvx-core/metadata/byte_source.hpp"

#include <algorithm>
#include <cstring>

namespace qvx::metadata {

std::optional<std::size_t> MemorySource::read_at(std::uint64_t offset,
                                                 std::span<std::uint8_t> out) {
    // Tested first so that the subtraction below cannot wrap around when the offset lies past the
    // end.
    if (offset >= bytes_.size() || out.empty())
        return std::size_t{0};
    const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
}

ReadStatus read_exact(ByteSource& src, std::uint64_t offset, std::span<std::uint8_t> out) {
    const std::optional<std::size_t> got = src.read_at(offset, out);
    if (!got)
        return ReadStatus::error;
    return *got == out.size() ? ReadStatus::ok : ReadStatus::short_read;
}

}  // namespace qvx::metadata
