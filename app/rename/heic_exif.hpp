// Carrying a photo's EXIF block from a HEIC file into the JPEG made from it: finding the block
// among the HEIF items, correcting its orientation tag for a decoder that has already turned the
// picture, and splicing it into JPEG bytes as an APP1 "Exif" segment. Pure functions over byte
// buffers: they touch no file, never throw on any input, and are safe from any thread.
//
// This header deliberately needs nothing beyond <optional>, <span> and <vector>, so the fuzz
// target builds it with clang and GCC's standard library alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qvx {

using ByteView = std::span<const std::uint8_t>;

// One ISO base media box: its four-character type, its body (after the header) and the position
// just after it in the range it was read from.
struct Box {
    std::uint32_t type = 0;  // the four characters, big-endian, e.g. fourcc("meta")
    ByteView body;
    std::size_t next = 0;
};

constexpr std::uint32_t fourcc(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// The box that starts at `pos` in `range`, or nothing when fewer than 8 bytes remain, or when its
// size (32-bit; 1 means a 64-bit size follows the type; 0 means "to the end of the range") is
// smaller than its header or larger than what remains.
std::optional<Box> next_box(ByteView range, std::size_t pos);

// A copy of the TIFF block (from its "II*\0" or "MM\0*" header to the end) of the Exif item of
// a HEIF file, located through meta/iinf/infe and meta/iloc (versions 0 to 2, in the file or in
// meta/idat, extents concatenated). Nothing when any structure is missing, damaged or runs past
// its bounds.
std::optional<std::vector<std::uint8_t>> find_heic_exif(ByteView heic);

// True when the primary item of a HEIF file carries a rotation (`irot` with a non-zero angle) or
// a mirror (`imir`) among its properties (meta/pitm, meta/iprp/ipco and ipma). A decoder that
// applies these (libheif does) delivers an upright picture. False when the structures cannot be
// read.
bool primary_image_transformed(ByteView heic);

// The pixel count of the primary item of a HEIF file, from its image-size property (`ispe`);
// for a grid of tiles, the whole picture's. Nothing when the structures cannot be read.
std::optional<std::uint64_t> primary_image_pixels(ByteView heic);

// The Orientation value the JPEG should keep, for a picture decoded at `width` by `height`:
// IFD0's Orientation (SHORT or LONG), except that 5 to 8 become 1 when the Exif IFD's
// PixelXDimension and PixelYDimension differ and are the decoded height and width (the decoder
// has already made the quarter turn). Nothing when the block has no readable Orientation.
std::optional<std::uint16_t> orientation_after_decode(ByteView tiff, std::uint32_t width,
                                                      std::uint32_t height);

// Writes `value` into IFD0's Orientation entry when that entry is a SHORT lying inside the
// block; otherwise leaves the block as it is.
void write_exif_orientation(std::span<std::uint8_t> tiff, std::uint16_t value);

// `jpeg` with one APP1 "Exif" segment holding `tiff`, placed after the leading APP0 segments;
// any earlier APP1 "Exif" segment is dropped and everything else is kept in order. Nothing when
// the JPEG does not start with FF D8, a segment before the scan is malformed, the block does not
// start with a TIFF header, or the block is 65,528 bytes or longer.
std::optional<std::vector<std::uint8_t>> insert_exif_segment(ByteView jpeg, ByteView tiff);

}  // namespace qvx
