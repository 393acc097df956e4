/*
 * Walks the JPEG's segments to the first Exif block, looks up the Orientation entry in that
 * block's first directory, and separately rearranges RGBA pixels for a given orientation. Whatever
 * can't be read yields 1, which the pixel function passes through unchanged, so one result can
 * feed the other directly. Bounds are tested before each group of reads, because the byte reader
 * itself tests nothing.
 */
#include "platform/imaging/exif_orientation.hpp"

#include <cstring>

namespace qvx::imaging {

namespace {

// The caller must have checked that `at + n` lies within `b`; n is at most 4. Bytes are taken most
// significant first: 2A 00 in little-endian order reads 00, then 2A, giving 42.
std::uint32_t read_uint(std::span<const std::uint8_t> b, std::size_t at, std::size_t n,
                        bool little) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t byte = b[at + (little ? n - 1 - i : i)];
        v = (v << 8) | byte;
    }
    return v;
}

// The Orientation value of a TIFF block (the Exif payload after "Exif\0\0"), or 1.
int tiff_orientation(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8)
        return 1;
    bool little = false;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M'))
        return 1;
    if (read_uint(tiff, 2, 2, little) != 42)
        return 1;
    const std::uint32_t ifd = read_uint(tiff, 4, 4, little);
    // Offsets count from the start of the TIFF block. The first test keeps the subtraction from
    // wrapping, and the second leaves room for the entry count.
    if (ifd > tiff.size() || tiff.size() - ifd < 2)
        return 1;
    const std::uint32_t count = read_uint(tiff, ifd, 2, little);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the 2-byte count: with the directory at 8, the second one
        // starts at 8 + 2 + 12 = 22.
        const std::size_t entry = ifd + 2 + static_cast<std::size_t>(i) * 12;
        if (entry + 12 > tiff.size())
            return 1;
        if (read_uint(tiff, entry, 2, little) != 0x0112)
            continue;
        // SHORT (3), one value, kept in the first two bytes of the value field.
        if (read_uint(tiff, entry + 2, 2, little) != 3 || read_uint(tiff, entry + 4, 4, little) < 1)
            return 1;
        // Reading all four bytes would turn a big-endian 6 into 0x00060000.
        const std::uint32_t value = read_uint(tiff, entry + 8, 2, little);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

}  // namespace

int jpeg_exif_orientation(std::span<const std::uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return 1;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF)
            return 1;
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {  // fill byte
            // Moves one byte only, since the second 0xFF may be the prefix of the real marker.
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)  // picture data or end: no Exif before it
            return 1;
        // Segment lengths are big-endian whatever the TIFF block uses, and count their own two
        // bytes but not the marker: length 4 means 2 bytes of payload.
        const std::size_t length = read_uint(jpeg, at + 2, 2, false);
        if (length < 2 || at + 2 + length > jpeg.size())
            return 1;
        const auto payload = jpeg.subspan(at + 4, length - 2);
        // Other data, such as XMP, also uses APP1, so a segment without this signature is skipped.
        if (marker == 0xE1 && payload.size() >= 6 &&
            std::memcmp(payload.data(), "Exif\0\0", 6) == 0)
            return tiff_orientation(payload.subspan(6));
        at += 2 + length;
    }
    return 1;
}

// Goes from each shown pixel back to its stored one, so every output pixel is written exactly
// once. `image.pixels` must hold width * height * 4 bytes.
RgbaImage apply_exif_orientation(RgbaImage image, int orientation) {
    if (orientation < 2 || orientation > 8)
        return image;
    const std::size_t w = image.width;
    const std::size_t h = image.height;
    const bool turned = orientation >= 5;
    RgbaImage out;
    out.width = static_cast<std::uint32_t>(turned ? h : w);
    out.height = static_cast<std::uint32_t>(turned ? w : h);
    out.pixels.resize(image.pixels.size());
    for (std::size_t y = 0; y < out.height; ++y)
        for (std::size_t x = 0; x < out.width; ++x) {
            // The stored pixel (row r, column c) shown at (y, x).
            std::size_t r = 0;
            std::size_t c = 0;
            // For 5 to 8 the axes swap, so x stays below h and y below w, which keeps r and c
            // inside the stored picture.
            switch (orientation) {
                case 2:
                    r = y, c = w - 1 - x;
                    break;
                case 3:
                    r = h - 1 - y, c = w - 1 - x;
                    break;
                case 4:
                    r = h - 1 - y, c = x;
                    break;
                case 5:
                    r = x, c = y;
                    break;
                // With a b c above d e f stored (w 3, h 2), (0, 0) takes row 1, column 0, which is
                // d, and (y 0, x 1) takes a: the first shown row is "da".
                case 6:
                    r = h - 1 - x, c = y;
                    break;
                case 7:
                    r = h - 1 - x, c = w - 1 - y;
                    break;
                default:
                    r = x, c = w - 1 - y;
                    break;  // 8
            }
            std::memcpy(&out.pixels[(y * out.width + x) * 4], &image.pixels[(r * w + c) * 4], 4);
        }
    return out;
}

}  // namespace qvx::imaging
