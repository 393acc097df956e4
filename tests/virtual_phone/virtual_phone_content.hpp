// The bytes of a generated file of the virtual phone: a pure function of the file's seed and the
// offset, so the phone serves a file of any length without storing it and a test recomputes
// what must have landed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvx::vphone {

// A seed from the file's path on the phone (FNV-1a).
inline std::uint64_t content_seed(std::string_view path) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : path) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Fills `out` with the bytes of the file from `offset` on.
inline void content_bytes(std::uint64_t seed, std::uint64_t offset, std::uint8_t* out,
                          std::size_t n) {
    std::uint64_t word = offset / 8;
    std::size_t skip = offset % 8;
    std::size_t i = 0;
    while (i < n) {
        std::uint64_t x = seed + word * 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
        for (std::size_t b = skip; b < 8 && i < n; ++b)
            out[i++] = static_cast<std::uint8_t>(x >> (b * 8));
        skip = 0;
        ++word;
    }
}

// The bytes in lower-case hex: how the control file spells a name given verbatim.
inline std::string hex_of(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace qvx::vphone
