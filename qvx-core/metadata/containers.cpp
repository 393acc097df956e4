#include "qvx-core/metadata/containers.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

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

namespace {

// PNG allows eXIf anywhere between IHDR and IEND except among the IDAT chunks, and writers put
// it on either side of the image data. Walking the image data header by header costs one read
// per IDAT chunk (a screenshot has hundreds of 8 KiB chunks, and from a cold disk that touches
// most of the file), so after the first IDAT the walk reads the last kPngTail bytes of the file
// in one go and finds the chunks that follow the image data there: from the first IDAT header
// in them whose chunk lengths lead, chunk after chunk, to eXIf or IEND. Compressed image bytes
// that happen to look like such a chain would need two chunk types and a length to match by
// chance. Only when the tail holds no such chain (a last IDAT chunk, or chunks after the image
// data, longer than the tail) does the walk go on header by header, batched by small
// read-aheads; such files have few, large chunks, so that costs few reads too.
constexpr std::uint64_t kPngTail = 64 * 1024;
constexpr std::size_t kPngHeaderReadAhead = 4096;

struct PngChunk {
    std::uint64_t data = 0;
    std::uint64_t length = 0;
    std::uint32_t type = 0;
};

// The chunk whose 8-byte header is `header`, at `pos` of a file of `size` bytes; absent when its
// length is out of bounds.
std::optional<PngChunk> png_chunk_at(std::span<const std::uint8_t> header, std::uint64_t pos,
                                     std::uint64_t size) {
    const std::uint64_t length = load_be32(header.data());
    const std::uint64_t data = pos + 8;
    if (length > 0x7FFFFFFF || data > size || size - data < length)
        return std::nullopt;
    return PngChunk{data, length, load_be32(header.data() + 4)};
}

// The last bytes of a PNG file, read at once.
struct PngTail {
    std::uint64_t start = 0;
    std::vector<std::uint8_t> bytes;

    bool holds(std::uint64_t pos, std::uint64_t n) const {
        return pos >= start && pos - start <= bytes.size() && bytes.size() - (pos - start) >= n;
    }
    const std::uint8_t* at(std::uint64_t pos) const { return bytes.data() + (pos - start); }
};

enum class PngEnd { exif, none, unsettled };

// Follows the chunks from `pos` inside the tail to an eXIf chunk (stored in `exif`) or IEND.
// Unsettled when a header is broken or lies outside the tail.
PngEnd follow_png_tail(const PngTail& tail, std::uint64_t pos, std::uint64_t size, PngChunk* exif) {
    for (;;) {
        if (!tail.holds(pos, 8))
            return PngEnd::unsettled;
        const std::optional<PngChunk> chunk =
            png_chunk_at(std::span<const std::uint8_t>(tail.at(pos), 8), pos, size);
        if (!chunk)
            return PngEnd::unsettled;
        if (chunk->type == fourcc("eXIf")) {
            *exif = *chunk;
            return PngEnd::exif;
        }
        if (chunk->type == fourcc("IEND"))
            return PngEnd::none;
        pos = chunk->data + chunk->length + 4;  // the chunk's CRC follows its data
    }
}

// The end of the file's chunks as the tail shows them, from its first IDAT header that leads
// to eXIf or IEND.
PngEnd settle_png_tail(const PngTail& tail, std::uint64_t size, PngChunk* exif) {
    static constexpr std::array<std::uint8_t, 4> kIdat{'I', 'D', 'A', 'T'};
    const auto begin = tail.bytes.begin();
    for (auto it = begin; tail.bytes.end() - it >= 8;) {
        it = std::search(it + 4, tail.bytes.end(), kIdat.begin(), kIdat.end());
        if (it == tail.bytes.end())
            break;
        const std::uint64_t pos = tail.start + static_cast<std::uint64_t>(it - begin) - 4;
        const PngEnd end = follow_png_tail(tail, pos, size, exif);
        if (end != PngEnd::unsettled)
            return end;
        it -= 3;  // the next search starts one byte further on
    }
    return PngEnd::unsettled;
}

ExifBlock png_exif_block(ByteSource& src, const PngTail& tail, const PngChunk& chunk) {
    ExifBlock block = window(chunk.data, chunk.length);
    if (tail.holds(chunk.data, chunk.length)) {
        block.gathered = true;
        block.bytes.assign(tail.at(chunk.data), tail.at(chunk.data) + chunk.length);
    }
    skip_exif_mark(src, block);
    return block;
}

}  // namespace

std::optional<ExifBlock> locate_png_exif(ByteSource& src, std::uint64_t size) {
    std::optional<ReadAheadScope> headers_only;
    PngTail tail;
    std::uint64_t pos = kPngSignature.size();
    for (;;) {
        std::array<std::uint8_t, 8> header{};
        if (tail.holds(pos, header.size()))
            std::copy_n(tail.at(pos), header.size(), header.begin());
        else if (read_exact(src, pos, header) != ReadStatus::ok)
            return std::nullopt;
        const std::optional<PngChunk> chunk = png_chunk_at(header, pos, size);
        if (!chunk)
            return std::nullopt;
        if (chunk->type == fourcc("eXIf"))
            return png_exif_block(src, tail, *chunk);
        if (chunk->type == fourcc("IEND"))
            return std::nullopt;
        if (chunk->type == fourcc("IDAT") && !headers_only) {
            // When the rest of the file fits in the tail, the walk goes on in memory.
            tail.start = std::max(pos, size > kPngTail ? size - kPngTail : 0);
            tail.bytes.resize(size - tail.start);
            if (read_exact(src, tail.start, tail.bytes) != ReadStatus::ok)
                return std::nullopt;
            if (tail.start > pos) {
                PngChunk exif;
                const PngEnd end = settle_png_tail(tail, size, &exif);
                if (end == PngEnd::exif)
                    return png_exif_block(src, tail, exif);
                if (end == PngEnd::none)
                    return std::nullopt;
            }
            headers_only.emplace(src, kPngHeaderReadAhead);
        }
        pos = chunk->data + chunk->length + 4;  // the chunk's CRC follows its data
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
