// Byte and file counts that stop at the largest value instead of wrapping round to a small
// one (a wrapped sum would make a huge selection look as if it fit).
#pragma once

#include <cstdint>
#include <limits>

namespace qvx::shell {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

}  // namespace qvx::shell
