// The Exif item of a HEIF file: the item of type "Exif" in the item information box (iinf,
// entries infe of versions 2 and 3), located by the item location box (iloc, versions 0 to 2,
// construction method 0 for file offsets and 1 for offsets into the idat box).
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "qvx-core/metadata/containers.hpp"
#include "qvx-core/metadata/iso_box.hpp"

namespace qvx::metadata {

namespace {

// Far above the Exif item a camera writes, small next to the photo.
constexpr std::uint64_t kItemReadAhead = 256 * 1024;

// The two AVIF brands belong here because AVIF files keep their items in the same meta, iinf and
// iloc boxes.
constexpr std::array<std::uint32_t, 12> kHeifBrands{
    fourcc("heic"), fourcc("heix"), fourcc("heim"), fourcc("heis"), fourcc("hevc"), fourcc("hevx"),
    fourcc("mif1"), fourcc("msf1"), fourcc("mif2"), fourcc("miaf"), fourcc("avif"), fourcc("avis")};

bool is_heif_brand(std::uint32_t brand) {
    return std::find(kHeifBrands.begin(), kHeifBrands.end(), brand) != kHeifBrands.end();
}

// Reads big-endian numbers of 0, 1, 2, 4 or 8 bytes from a box payload held in memory.
class Cursor {
  public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }

    // A read past the end returns 0, moves nothing and makes every later take fail too, so a
    // caller may read several fields and check ok() once. Taking 0 bytes yields 0, which is how a
    // field of size 0 reads. The bytes 01 02 give 258.
    std::uint64_t take(std::size_t n) {
        if (!ok_ || bytes_.size() - pos_ < n) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < n; ++i)
            value = (value << 8) | bytes_[pos_ + i];
        pos_ += n;
        return value;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// The id of the first item of type "Exif".
std::optional<std::uint32_t> find_exif_item(ByteSource& src, const BoxRange& iinf) {
    std::array<std::uint8_t, 6> header{};
    if (iinf.end - iinf.payload < 6 || read_exact(src, iinf.payload, header) != ReadStatus::ok)
        return std::nullopt;
    // The entries follow version and flags (4 bytes) and a count of 2 bytes in version 0 or 4 in
    // later ones. The count itself is not used: the walk ends when no further infe is found.
    std::uint64_t pos = iinf.payload + (header[0] == 0 ? 6 : 8);
    while (pos < iinf.end) {
        const std::optional<BoxRange> infe = find_box(src, fourcc("infe"), pos, iinf.end);
        if (!infe)
            return std::nullopt;
        std::array<std::uint8_t, 14> entry{};
        // An entry shorter than 14 bytes is read only up to its own end, and the length tests
        // below keep the missing bytes from being taken for a type.
        const std::uint64_t length =
            std::min<std::uint64_t>(entry.size(), infe->end - infe->payload);
        const std::span<std::uint8_t> bytes(entry.data(), length);
        if (read_exact(src, infe->payload, bytes) != ReadStatus::ok)
            return std::nullopt;
        // Versions 0 and 1 carry no item type.
        if (entry[0] == 2 && length >= 12 && load_be32(entry.data() + 8) == fourcc("Exif"))
            return load_be16(entry.data() + 4);
        // The item id grows from 2 to 4 bytes in version 3, which moves the type from byte 8 to
        // byte 10.
        if (entry[0] == 3 && length >= 14 && load_be32(entry.data() + 10) == fourcc("Exif"))
            return load_be32(entry.data() + 4);
        pos = infe->end;
    }
    return std::nullopt;
}

// Offsets are relative to the file or the idat payload until place_extents turns them into
// absolute ones.
struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct ItemLocation {
    unsigned construction_method = 0;
    // 0 means that the data lies in this same file; locate_heif_exif refuses other values.
    std::uint64_t data_reference_index = 0;
    std::vector<Extent> extents;  // offsets with the base offset added
};

// A size of 0 means that the field is absent and counts as zero. Sizes above 8 would not fit the
// 64-bit value that Cursor builds.
bool valid_field_size(std::uint64_t n) {
    return n == 0 || n == 4 || n == 8;
}

// Walks the item entries in order, since their length varies with the field sizes and extent
// counts and none can be skipped unread. Absent when the table is cut short before the item is
// complete, or its version or a field size is not supported.
std::optional<ItemLocation> find_item_location(std::span<const std::uint8_t> iloc,
                                               std::uint32_t item_id) {
    Cursor c(iloc);
    const std::uint64_t version = c.take(1);
    c.take(3);  // flags
    const std::uint64_t sizes = c.take(1);
    const std::uint64_t sizes2 = c.take(1);
    // Each size is half a byte: 0x44 gives 4-byte offsets and lengths, and 0x40 gives a 4-byte
    // base offset and no index.
    const std::uint64_t offset_size = sizes >> 4;
    const std::uint64_t length_size = sizes & 0xF;
    const std::uint64_t base_offset_size = sizes2 >> 4;
    const std::uint64_t index_size = version >= 1 ? (sizes2 & 0xF) : 0;
    if (!c.ok() || version > 2 || !valid_field_size(offset_size) ||
        !valid_field_size(length_size) || !valid_field_size(base_offset_size) ||
        !valid_field_size(index_size))
        return std::nullopt;
    const std::uint64_t item_count = c.take(version < 2 ? 2 : 4);
    // The counts come from the file and may be far larger than the table; ok() ends both loops at
    // the first field that is missing.
    for (std::uint64_t i = 0; i < item_count && c.ok(); ++i) {
        ItemLocation location;
        const std::uint64_t id = c.take(version < 2 ? 2 : 4);
        if (version >= 1)
            location.construction_method = static_cast<unsigned>(c.take(2) & 0xF);
        location.data_reference_index = c.take(2);
        const std::uint64_t base_offset = c.take(base_offset_size);
        const std::uint64_t extent_count = c.take(2);
        for (std::uint64_t e = 0; e < extent_count && c.ok(); ++e) {
            // The index is not used, but must be consumed so that the offset is read from the
            // right place.
            c.take(index_size);
            const std::uint64_t offset = c.take(offset_size);
            const std::uint64_t length = c.take(length_size);
            if (offset > UINT64_MAX - base_offset)
                return std::nullopt;
            location.extents.push_back({base_offset + offset, length});
        }
        // Without the ok() test, an entry cut off in the middle could match with zeros in place of
        // its last fields.
        if (c.ok() && id == item_id)
            return location;
    }
    return std::nullopt;
}

// The extents as absolute ranges of the source, inside [lo, hi); a length of 0 reaches hi.
std::optional<std::vector<Extent>> place_extents(const std::vector<Extent>& extents,
                                                 std::uint64_t lo, std::uint64_t hi) {
    // Needs lo <= hi. Comparing against the space left, rather than adding first, keeps large
    // values from wrapping. Within [100, 200), offset 30 with length 0 becomes 70 bytes from 130,
    // while offset 30 with length 80 is refused.
    std::vector<Extent> out;
    for (const Extent& e : extents) {
        if (e.offset > hi - lo)
            return std::nullopt;
        const std::uint64_t start = lo + e.offset;
        const std::uint64_t length = e.length == 0 ? hi - start : e.length;
        if (length > hi - start)
            return std::nullopt;
        out.push_back({start, length});
    }
    // The caller uses front() on the result, so a list without extents counts as absent.
    if (out.empty())
        return std::nullopt;
    return out;
}

}  // namespace

// Looks at the major brand at byte 8, then at the compatible brands from byte 16 on, skipping the
// minor version at byte 12. The compatible brands are searched only as far as both the box and
// `head` reach.
bool is_heif(std::span<const std::uint8_t> head) {
    if (head.size() < 16 || load_be32(head.data() + 4) != fourcc("ftyp"))
        return false;
    const std::uint64_t box_size = std::min<std::uint64_t>(load_be32(head.data()), head.size());
    if (is_heif_brand(load_be32(head.data() + 8)))
        return true;
    for (std::uint64_t pos = 16; pos + 4 <= box_size; pos += 4)
        if (is_heif_brand(load_be32(head.data() + pos)))
            return true;
    return false;
}

// Finds the item's id in iinf, its extents in iloc, and then strips what precedes the TIFF data.
// The result is a range of the source when the item has one extent, or a copy in memory when it
// has several.
std::optional<ExifBlock> locate_heif_exif(ByteSource& src, std::uint64_t size) {
    const std::optional<BoxRange> meta = find_box(src, fourcc("meta"), 0, size);
    if (!meta || meta->end - meta->payload < 4)
        return std::nullopt;
    const std::uint64_t children = meta->payload + 4;  // meta is a full box
    const std::optional<BoxRange> iinf = find_box(src, fourcc("iinf"), children, meta->end);
    const std::optional<BoxRange> iloc = find_box(src, fourcc("iloc"), children, meta->end);
    if (!iinf || !iloc || iloc->end - iloc->payload > kMaxGathered)
        return std::nullopt;
    const std::optional<std::uint32_t> item = find_exif_item(src, *iinf);
    if (!item)
        return std::nullopt;
    std::vector<std::uint8_t> table(iloc->end - iloc->payload);
    if (read_exact(src, iloc->payload, table) != ReadStatus::ok)
        return std::nullopt;
    const std::optional<ItemLocation> location = find_item_location(table, *item);
    if (!location || location->data_reference_index != 0)
        return std::nullopt;

    // Stays empty for any other construction method, which makes the item absent.
    std::optional<std::vector<Extent>> extents;
    if (location->construction_method == 0) {
        extents = place_extents(location->extents, 0, size);
    } else if (location->construction_method == 1) {
        const std::optional<BoxRange> idat = find_box(src, fourcc("idat"), children, meta->end);
        if (!idat)
            return std::nullopt;
        extents = place_extents(location->extents, idat->payload, idat->end);
    }
    if (!extents)
        return std::nullopt;

    // The item usually sits after the media data: one read brings in all of it (or its first
    // part) for the lead, the mark and the TIFF walk that follow.
    const std::uint64_t first_length = extents->front().length;
    // The cap bounds what a large first extent can ask for, and a larger read-ahead already set is
    // kept: with 16 KiB set, an extent of 400 bytes leaves 16 KiB and one of 1 MB gives 256 KiB.
    const ReadAheadScope whole_item(
        src, std::max<std::uint64_t>(src.read_ahead(), std::min(first_length, kItemReadAhead)));
    ExifBlock block;
    if (extents->size() == 1) {
        block.offset = extents->front().offset;
        block.length = extents->front().length;
    } else {
        std::uint64_t total = 0;
        for (const Extent& e : *extents) {
            // `total` never exceeds kMaxGathered, so the subtraction cannot wrap, and the check
            // comes before any memory is reserved.
            if (e.length > kMaxGathered - total)
                return std::nullopt;
            total += e.length;
        }
        block.gathered = true;
        block.bytes.resize(total);
        std::uint64_t at = 0;
        for (const Extent& e : *extents) {
            const std::span<std::uint8_t> piece(block.bytes.data() + at, e.length);
            if (read_exact(src, e.offset, piece) != ReadStatus::ok)
                return std::nullopt;
            at += e.length;
        }
    }

    // The item opens with the offset of the TIFF header from the end of that number.
    std::array<std::uint8_t, 4> lead{};
    if (block.gathered) {
        if (block.bytes.size() < 4)
            return std::nullopt;
        std::copy_n(block.bytes.begin(), 4, lead.begin());
    } else if (block.length < 4 || read_exact(src, block.offset, lead) != ReadStatus::ok) {
        return std::nullopt;
    }
    // Added in 64 bits, so a lead near the 32-bit maximum cannot wrap to a small skip. A lead of 6
    // gives 10: the number itself and the six bytes before the TIFF header.
    const std::uint64_t skip = 4 + std::uint64_t{load_be32(lead.data())};
    const std::uint64_t item_length = block.gathered ? block.bytes.size() : block.length;
    if (skip > item_length)
        return std::nullopt;
    if (block.gathered) {
        block.bytes.erase(block.bytes.begin(), block.bytes.begin() + static_cast<long>(skip));
    } else {
        // Both change together, so the end of the block stays where the item ends.
        block.offset += skip;
        block.length -= skip;
    }
    skip_exif_mark(src, block);
    return block;
}

}  // namespace qvx::metadata
