/*
 * Finds the date in a file's bytes by going to the few places that can hold it. For a photo,
 * read_exif_fields loads the head, choose_exif_path picks one of three readers from it, and that
 * reader hands a bounded block to parse_tiff_block. For a video, movie_header_time walks the boxes
 * to mvhd instead and does not look at EXIF. Failures of any kind end as nullopt, so callers
 * cannot tell a damaged file from one without a date.
 */
#include "qvx-core/metadata/capture.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "qvx-core/metadata/containers.hpp"
#include "qvx-core/metadata/exif_date.hpp"
#include "qvx-core/metadata/iso_box.hpp"

namespace qvx::metadata {

namespace {

constexpr std::array<std::uint8_t, 16> kCanonUuid{0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                                  0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};

// The last second the engine's dates can hold (the calendar year type ends at 32767).
constexpr std::int64_t kMaxUnixSeconds =
    std::chrono::sys_days{std::chrono::year{32767} / 12 / 31}.time_since_epoch().count() * 86400 +
    86399;

// The length test comes first so that memcmp stays inside a short head. The count is passed in
// because some of the texts hold a zero byte, where strlen would stop.
bool has_text(std::span<const std::uint8_t> head, std::size_t at, const char* text, std::size_t n) {
    return head.size() >= at + n && std::memcmp(head.data() + at, text, n) == 0;
}

std::optional<ExifDateFields> fields_of(TiffResult result) {
    if (result.outcome != TiffOutcome::ok)
        return std::nullopt;
    return std::move(result.fields);
}

std::optional<ExifDateFields> read_cr3(ByteSource& src) {
    const std::optional<std::uint64_t> size = src.size();
    if (!size)
        return std::nullopt;
    const std::optional<BoxRange> moov = find_box(src, fourcc("moov"), 0, *size);
    if (!moov)
        return std::nullopt;
    std::optional<BoxRange> uuid;
    // A CR3 file may hold several uuid boxes in moov, so the search resumes at the end of each one
    // that does not match. An identifier that cannot be read in full counts as no match.
    for (std::uint64_t pos = moov->payload; !uuid;) {
        const std::optional<BoxRange> box = find_box(src, fourcc("uuid"), pos, moov->end);
        if (!box)
            return std::nullopt;
        std::array<std::uint8_t, 16> id{};
        const std::optional<std::size_t> got = src.read_at(box->payload, id);
        if (got && *got == id.size() && id == kCanonUuid)
            uuid = box;
        pos = box->end;
    }
    // The 16 identifier bytes come before the child boxes, so the search for CMT2 must begin after
    // them.
    const std::optional<BoxRange> cmt2 =
        find_box(src, fourcc("CMT2"), uuid->payload + 16, uuid->end);
    if (!cmt2)
        return std::nullopt;
    const std::uint64_t length = std::min(cmt2->end - cmt2->payload, kCr3ExifLimit);
    return fields_of(parse_tiff_block(src, cmt2->payload, length, false));
}

// The TIFF path: the first MiB, and the first 64 MiB when the first MiB was full and did not
// parse (an IFD or value that lies past it fails the parse, which is what sends a raw file
// whose EXIF lies further in to the larger block).
std::optional<ExifDateFields> read_tiff(ByteSource& src) {
    const std::optional<std::uint64_t> size = src.size();
    if (!size)
        return std::nullopt;
    // A 5 MiB file is tried with 1 MiB and then with its whole 5 MiB; a 300 KiB file is tried
    // once, because its length is already below the first limit and a larger one would add no
    // bytes. A read error also ends the attempts.
    for (const std::uint64_t limit : {kTiffFirstLimit, kTiffSecondLimit}) {
        const std::uint64_t length = std::min(*size, limit);
        if (length < 4)
            return std::nullopt;
        TiffResult result = parse_tiff_block(src, 0, length, true);
        if (result.outcome == TiffOutcome::ok)
            return std::move(result.fields);
        if (result.outcome == TiffOutcome::read_error || length < limit)
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<ExifDateFields> read_container(ByteSource& src, std::span<const std::uint8_t> head) {
    const std::optional<ExifBlock> block = locate_exif(src, head);
    if (!block)
        return std::nullopt;
    // Gathered bytes are a copy with offsets of their own, starting at 0. The memory source only
    // views them, so block has to outlive the parse.
    if (block->gathered) {
        MemorySource memory(block->bytes);
        return fields_of(parse_tiff_block(memory, 0, block->bytes.size(), false));
    }
    return fields_of(parse_tiff_block(src, block->offset, block->length, false));
}

}  // namespace

ExifPath choose_exif_path(std::span<const std::uint8_t> head) {
    if (has_text(head, 4, "ftypcrx ", 8))
        return ExifPath::cr3;
    static constexpr const char* kTiffHeaders[] = {"II*\0", "IIRO",  "IIRS",
                                                   "IIU\0", "MM\0*", "MMOR"};
    for (const char* header : kTiffHeaders)
        if (has_text(head, 0, header, 4))
            return ExifPath::tiff;
    return ExifPath::container;
}

std::optional<ExifDateFields> read_exif_fields(ByteSource& src) {
    std::vector<std::uint8_t> head(kHeadBytes);
    const std::optional<std::size_t> got = src.read_at(0, head);
    if (!got)
        return std::nullopt;
    // Drops the zero bytes the vector was filled with, so that a short file is judged by its real
    // bytes alone.
    head.resize(*got);
    switch (choose_exif_path(head)) {
        case ExifPath::cr3:
            return read_cr3(src);
        case ExifPath::tiff:
            return read_tiff(src);
        case ExifPath::container:
            return read_container(src, head);
    }
    return std::nullopt;
}

std::optional<DateTime> movie_header_time(ByteSource& src) {
    const std::optional<std::uint64_t> size = src.size();
    if (!size)
        return std::nullopt;
    const std::optional<BoxRange> moov = find_box(src, fourcc("moov"), 0, *size);
    if (!moov)
        return std::nullopt;
    const std::optional<BoxRange> mvhd = find_box(src, fourcc("mvhd"), moov->payload, moov->end);
    if (!mvhd)
        return std::nullopt;
    std::array<std::uint8_t, 12> header{};
    const std::optional<std::size_t> got = src.read_at(mvhd->payload, header);
    // Eight bytes are enough for a 32-bit time at 4-7; version 1 keeps a 64-bit time at 4-11 and
    // needs all twelve.
    if (!got || *got < 8)
        return std::nullopt;
    std::uint64_t created = 0;
    if (header[0] == 1) {
        if (*got < 12)
            return std::nullopt;
        created = load_be64(header.data() + 4);
    } else {
        created = load_be32(header.data() + 4);
    }
    // Must precede the unsigned subtraction, which would wrap for earlier times. An unset time of
    // 0 is dropped here too.
    if (created <= kMovieEpochOffset)
        return std::nullopt;
    const std::uint64_t since_1970 = created - kMovieEpochOffset;
    if (since_1970 > static_cast<std::uint64_t>(kMaxUnixSeconds))
        return std::nullopt;
    return DateTime::from_unix(static_cast<std::int64_t>(since_1970));
}

std::optional<DateTime> capture_date_from_bytes(std::span<const std::uint8_t> bytes, bool video,
                                                std::int32_t fixed_offset) {
    MemorySource src(bytes);
    if (video)
        return movie_header_time(src);
    const std::optional<ExifDateFields> fields = read_exif_fields(src);
    if (!fields)
        return std::nullopt;
    const std::vector<DateCandidate> candidates = date_candidates(*fields);
    if (candidates.empty())
        return std::nullopt;
    const DateCandidate& first = candidates.front();
    // UTC is the wall time minus the offset east of it: 09:30 at +09:00 (32400 seconds) gives
    // 00:30. The fixed offset applies only when the field is absent, so a recorded offset of 0 is
    // kept.
    return DateTime::from_unix(first.wall_seconds - first.offset.value_or(fixed_offset));
}

}  // namespace qvx::metadata
