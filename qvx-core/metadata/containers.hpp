// Where the EXIF block of an image container lies: the APP1 "Exif" segment of a JPEG, the
// eXIf chunk of a PNG, the EXIF chunk of a WebP and the Exif item of a HEIF file. Only segment,
// chunk and box headers are read on the way; the block itself is left to the TIFF parser. Pure
// functions over a ByteSource.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qvx-core/metadata/byte_source.hpp"

namespace qvx::metadata {

// An EXIF block, beginning with its TIFF header: a window [offset, offset + length) of the
// source, or, when its pieces lie apart (a HEIF item of several extents), the gathered bytes.
struct ExifBlock {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool gathered = false;
    std::vector<std::uint8_t> bytes;  // when `gathered`
};

// The largest EXIF block the reader gathers into memory, and the largest HEIF item table it
// reads; both far above anything a camera writes.
inline constexpr std::uint64_t kMaxGathered = 0x4000000;

// The EXIF block of a JPEG, PNG, WebP or HEIF file whose first bytes are `head`. Absent for
// any other format, a broken structure, a read error or a file without EXIF.
std::optional<ExifBlock> locate_exif(ByteSource& src, std::span<const std::uint8_t> head);

// The parts for each container; `size` is the source's length.
std::optional<ExifBlock> locate_jpeg_exif(ByteSource& src, std::uint64_t size);
std::optional<ExifBlock> locate_png_exif(ByteSource& src, std::uint64_t size);
std::optional<ExifBlock> locate_webp_exif(ByteSource& src, std::span<const std::uint8_t> head,
                                          std::uint64_t size);
bool is_heif(std::span<const std::uint8_t> head);
std::optional<ExifBlock> locate_heif_exif(ByteSource& src, std::uint64_t size);

// Steps over the "Exif\0\0" mark that some writers put before the TIFF header.
void skip_exif_mark(ByteSource& src, ExifBlock& block);

}  // namespace qvx::metadata
