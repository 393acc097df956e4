#include "qvx-core/metadata/containers.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace qvx::metadata {

namespace {

constexpr std::array<std::uint8_t, 6> kExifMark{'E', 'x', 'i', 'f', 0, 0};
constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool starts_with(std::span<const std::uint8_t> head, std::span<const std::uint8_t> prefix) {
    return head.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), head.begin());
}

bool starts_with_text(std::span<const std::uint8_t> head, std::size_t at, const char* text) {
    const std::size_t n = std::strlen(text);
    return head.size() >= at + n && std::memcmp(head.data() + at, text, n) == 0;
}

ExifBlock window(std::uint64_t offset, std::uint64_t length) {
    ExifBlock block;
    block.offset = offset;
    block.length = length;
    return block;
}

}  // namespace

void skip_exif_mark(ByteSource& src, ExifBlock& block) {
    std::array<std::uint8_t, 6> mark{};
    if (block.gathered) {
        if (starts_with(block.bytes, kExifMark))
            block.bytes.erase(block.bytes.begin(), block.bytes.begin() + kExifMark.size());
        return;
    }
    if (block.length >= mark.size() && read_exact(src, block.offset, mark) == ReadStatus::ok &&
        mark == kExifMark) {
        block.offset += mark.size();
        block.length -= mark.size();
    }
}

std::optional<ExifBlock> locate_jpeg_exif(ByteSource& src, std::uint64_t size) {
    std::uint64_t pos = 2;  // after SOI
    for (;;) {
        std::array<std::uint8_t, 2> marker{};
        if (read_exact(src, pos, marker) != ReadStatus::ok || marker[0] != 0xFF)
            return std::nullopt;
        // Any number of 0xFF fill bytes may precede a marker.
        while (marker[1] == 0xFF) {
            ++pos;
            if (read_exact(src, pos + 1, std::span<std::uint8_t>(&marker[1], 1)) != ReadStatus::ok)
                return std::nullopt;
        }
        const std::uint8_t code = marker[1];
        pos += 2;
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue;  // markers without a length
        if (code == 0xD9 || code == 0xDA || code == 0x00)
            return std::nullopt;  // end of image, start of scan: no EXIF before the image data
        std::array<std::uint8_t, 2> length_bytes{};
        if (read_exact(src, pos, length_bytes) != ReadStatus::ok)
            return std::nullopt;
        const std::uint64_t length = load_be16(length_bytes.data());
        if (length < 2)
            return std::nullopt;
        const std::uint64_t data = pos + 2;
        const std::uint64_t data_length = length - 2;
        if (data > size || size - data < data_length)
            return std::nullopt;
        if (code == 0xE1 && data_length >= kExifMark.size()) {
            std::array<std::uint8_t, 6> mark{};
            if (read_exact(src, data, mark) != ReadStatus::ok)
                return std::nullopt;
            if (mark == kExifMark)
                return window(data + mark.size(), data_length - mark.size());
        }
        pos = data + data_length;
    }
}

std::optional<ExifBlock> locate_png_exif(ByteSource& src, std::uint64_t size) {
    std::uint64_t pos = kPngSignature.size();
    for (;;) {
        std::array<std::uint8_t, 8> header{};
        if (read_exact(src, pos, header) != ReadStatus::ok)
            return std::nullopt;
        const std::uint64_t length = load_be32(header.data());
        const std::uint32_t type = load_be32(header.data() + 4);
        const std::uint64_t data = pos + 8;
        if (length > 0x7FFFFFFF || data > size || size - data < length)
            return std::nullopt;
        if (type == fourcc("eXIf")) {
            ExifBlock block = window(data, length);
            skip_exif_mark(src, block);
            return block;
        }
        if (type == fourcc("IEND"))
            return std::nullopt;
        pos = data + length + 4;  // the chunk's CRC follows its data
    }
}

std::optional<ExifBlock> locate_webp_exif(ByteSource& src, std::span<const std::uint8_t> head,
                                          std::uint64_t size) {
    if (head.size() < 12)
        return std::nullopt;
    const std::uint64_t end =
        std::min<std::uint64_t>(8 + std::uint64_t{load_le32(head.data() + 4)}, size);
    std::uint64_t pos = 12;
    while (pos <= end && end - pos >= 8) {
        std::array<std::uint8_t, 8> header{};
        if (read_exact(src, pos, header) != ReadStatus::ok)
            return std::nullopt;
        const std::uint64_t length = load_le32(header.data() + 4);
        const std::uint64_t data = pos + 8;
        if (end - data < length)
            return std::nullopt;
        if (load_be32(header.data()) == fourcc("EXIF")) {
            ExifBlock block = window(data, length);
            skip_exif_mark(src, block);
            return block;
        }
        pos = data + length + (length & 1);  // chunks are padded to an even length
    }
    return std::nullopt;
}

std::optional<ExifBlock> locate_exif(ByteSource& src, std::span<const std::uint8_t> head) {
    const std::optional<std::uint64_t> size = src.size();
    if (!size)
        return std::nullopt;
    if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return locate_jpeg_exif(src, *size);
    if (starts_with(head, kPngSignature))
        return locate_png_exif(src, *size);
    if (starts_with_text(head, 0, "RIFF") && starts_with_text(head, 8, "WEBP"))
        return locate_webp_exif(src, head, *size);
    if (is_heif(head))
        return locate_heif_exif(src, *size);
    return std::nullopt;
}

}  // namespace qvx::metadata
