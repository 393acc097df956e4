/*
 * Pulls the EXIF block out of a HEIC file's nested boxes, settles the orientation it should carry
 * and puts it into a JPEG. next_box decodes one box and the box walks build on it; exif_item_id
 * and locate_item turn the Exif entry into byte ranges that find_heic_exif joins.
 * visit_primary_properties serves both the rotation check and the pixel count, while Tiff reads a
 * block in its own byte order. Damaged input ends in an empty result, false or an unchanged block.
 * Raw readers such as be and Tiff::u16 check no bounds, so a check must come before them.
 */
#include "app/rename/heic_exif.hpp"

namespace qvx {

namespace {

// An IFD's entry count is 16 bits, so a damaged block can announce 65,535 entries; this caps the
// search in Tiff::find.
constexpr std::size_t kMaxIfdEntries = 512;
constexpr std::uint16_t kTagOrientation = 0x0112;
constexpr std::uint16_t kTagExifIfd = 0x8769;
constexpr std::uint16_t kTagPixelX = 0xA002;
constexpr std::uint16_t kTagPixelY = 0xA003;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::size_t kMaxTiffBlock = 0xFFF8;  // 65,528: the APP1 length field is 16 bits

// Big-endian unsigned of `n` bytes (0 to 8) at `pos`; the caller has checked the bounds.
std::uint64_t be(ByteView b, std::size_t pos, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | b[pos + i];
    return v;
}

// A cursor over a box body that fails once any read runs past the end.
class Reader {
  public:
    explicit Reader(ByteView b, std::size_t pos = 0) : b_(b), pos_(pos) {}
    std::optional<std::uint64_t> read(std::size_t n) {
        // The position is compared first because the subtraction is unsigned and would wrap if
        // pos_ lay past the end.
        if (pos_ > b_.size() || b_.size() - pos_ < n)
            return std::nullopt;
        // A width of 0 reads as 0 and moves nothing, which is how locate_item gets a zero base or
        // offset when the box declares no such field.
        const std::uint64_t v = be(b_, pos_, n);
        pos_ += n;
        return v;
    }

  private:
    ByteView b_;
    std::size_t pos_;
};

// Gives the first box of the type, at this level only. The walk ends at the first box next_box
// refuses, so a match behind a damaged box is not found.
std::optional<Box> find_child(ByteView range, std::uint32_t type) {
    std::size_t pos = 0;
    while (auto box = next_box(range, pos)) {
        if (box->type == type)
            return box;
        pos = box->next;
    }
    return std::nullopt;
}

// The children of the top-level `meta` box (after its version and flags).
std::optional<ByteView> meta_children(ByteView heic) {
    const auto meta = find_child(heic, fourcc("meta"));
    if (!meta || meta->body.size() <= 3)
        return std::nullopt;
    return meta->body.subspan(4);
}

// The id of the first `infe` of type "Exif" in `iinf`.
std::optional<std::uint32_t> exif_item_id(ByteView children) {
    const auto iinf = find_child(children, fourcc("iinf"));
    if (!iinf || iinf->body.size() < 4)
        return std::nullopt;
    const ByteView b = iinf->body;
    std::uint64_t count = 0;
    std::size_t pos = 0;
    // Version 0 holds a 16-bit entry count at byte 4 and its entries start at 6; other versions
    // hold a 32-bit count, so the entries start at 8.
    if (b[0] == 0) {
        if (b.size() < 6)
            return std::nullopt;
        count = be(b, 4, 2);
        pos = 6;
    } else {
        if (b.size() < 8)
            return std::nullopt;
        count = be(b, 4, 4);
        pos = 8;
    }
    // The count is an upper bound on the walk. Running out of boxes before it is reached makes the
    // whole lookup fail, but an Exif entry met earlier has already been returned.
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto entry = next_box(b, pos);
        if (!entry)
            return std::nullopt;
        pos = entry->next;
        if (entry->type != fourcc("infe"))
            continue;
        const ByteView e = entry->body;
        if (e.size() < 4)
            return std::nullopt;
        const std::uint8_t version = e[0];
        // Entries before version 2 carry no four-character item type, so they cannot be matched
        // and are passed over.
        if (version < 2)
            continue;
        std::uint32_t id = 0;
        std::size_t type_at = 0;
        if (version == 2) {
            if (e.size() < 6)
                return std::nullopt;
            id = static_cast<std::uint32_t>(be(e, 4, 2));
            // Four bytes of version and flags, a 2-byte id and a 2-byte protection index put the
            // type at 8; the 4-byte id of later versions moves it to 10.
            type_at = 8;
        } else {
            if (e.size() < 8)
                return std::nullopt;
            id = static_cast<std::uint32_t>(be(e, 4, 4));
            type_at = 10;
        }
        // The earlier size checks cover only the id, and be reads without checking, so the type
        // needs its own check.
        if (e.size() < type_at + 4)
            return std::nullopt;
        if (be(e, type_at, 4) == fourcc("Exif"))
            return id;
    }
    return std::nullopt;
}

struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Where one item's bytes lie: an extent starts at base plus its offset, counted from the source
// that `method` selects in find_heic_exif.
struct ItemLocation {
    std::uint8_t method = 0;
    std::uint64_t base = 0;
    std::vector<Extent> extents;
};

// Entries vary in length, so reaching the wanted item means reading through the ones before it.
// The first entry with the id is returned, possibly with no extents, which the caller must check.
std::optional<ItemLocation> locate_item(ByteView children, std::uint32_t wanted) {
    const auto iloc = find_child(children, fourcc("iloc"));
    if (!iloc || iloc->body.size() < 6)
        return std::nullopt;
    const ByteView b = iloc->body;
    const std::uint8_t version = b[0];
    // Two field widths are packed into each byte: 0x44 here means 4-byte offsets and 4-byte
    // lengths.
    const std::size_t offset_size = b[4] >> 4;
    const std::size_t length_size = b[4] & 0x0F;
    const std::size_t base_size = b[5] >> 4;
    const bool has_method = version == 1 || version == 2;
    // The low half of this byte is an index width only in versions 1 and 2; otherwise it is
    // ignored and no index is read.
    const std::size_t index_size = has_method ? (b[5] & 0x0F) : 0;
    // A half byte can say up to 15, but be gathers into 64 bits and would push the leading bytes
    // out beyond a width of 8.
    if (offset_size > 8 || length_size > 8 || base_size > 8 || index_size > 8)
        return std::nullopt;

    Reader r(b, 6);
    const auto count = r.read(version < 2 ? 2 : 4);
    if (!count || *count == 0)
        return std::nullopt;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto id = r.read(version < 2 ? 2 : 4);
        if (!id)
            return std::nullopt;
        ItemLocation loc;
        if (has_method) {
            const auto m = r.read(2);
            if (!m)
                return std::nullopt;
            loc.method = static_cast<std::uint8_t>(*m & 0x0F);
        }
        // Read only to step over the field; the value is not used beyond checking that it was
        // there.
        const auto data_ref = r.read(2);
        const auto base = r.read(base_size);
        const auto extents = r.read(2);
        if (!data_ref || !base || !extents)
            return std::nullopt;
        loc.base = *base;
        const bool is_wanted = *id == wanted;
        for (std::uint64_t x = 0; x < *extents; ++x) {
            // The extent index is likewise stepped over, since offset and length follow it.
            if (index_size != 0 && !r.read(index_size))
                return std::nullopt;
            const auto offset = r.read(offset_size);
            const auto length = r.read(length_size);
            if (!offset || !length)
                return std::nullopt;
            if (is_wanted)
                loc.extents.push_back(Extent{*offset, *length});
        }
        if (is_wanted)
            return loc;
    }
    return std::nullopt;
}

bool is_tiff_header(ByteView b) {
    return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A && b[3] == 0) ||
                             (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 0x2A));
}

// Reads IFD fields in the byte order of a TIFF block.
class Tiff {
  public:
    // Only the first byte is looked at, so an object can be built over any bytes, even none; ifd0
    // checks the full header before positions are trusted.
    explicit Tiff(ByteView b) : b_(b), little_(b.size() >= 1 && b[0] == 'I') {}

    std::size_t size() const { return b_.size(); }
    // Tests the position before subtracting so that nothing wraps. In a 20-byte block, 12 bytes at
    // 10 do not fit because only 10 remain.
    bool fits(std::uint64_t pos, std::uint64_t n) const {
        return pos <= b_.size() && n <= b_.size() - pos;
    }
    std::uint32_t u16(std::size_t pos) const {
        // The bytes are widened to 32 bits before shifting, so u32 can shift this result by 16
        // without touching a sign bit.
        return little_ ? std::uint32_t(b_[pos]) | std::uint32_t(b_[pos + 1]) << 8
                       : std::uint32_t(b_[pos]) << 8 | std::uint32_t(b_[pos + 1]);
    }
    std::uint32_t u32(std::size_t pos) const {
        return little_ ? u16(pos) | u16(pos + 2) << 16 : u16(pos) << 16 | u16(pos + 2);
    }
    bool little() const { return little_; }

    // The position of IFD0, when the block has a header and IFD0's entry count lies inside it.
    std::optional<std::size_t> ifd0() const {
        if (b_.size() < 8 || !is_tiff_header(b_))
            return std::nullopt;
        // The header's last four bytes give IFD0's offset from the start of the block; the two
        // bytes required there let find read the entry count.
        const std::uint32_t off = u32(4);
        if (!fits(off, 2))
            return std::nullopt;
        return off;
    }

    // The position of the first entry with `tag` among the first 512 entries of the IFD at
    // `ifd` (whose count lies inside the block); entries whose tag is cut off are skipped.
    std::optional<std::size_t> find(std::size_t ifd, std::uint16_t tag) const {
        const std::size_t count = u16(ifd);
        for (std::size_t i = 0; i < count && i < kMaxIfdEntries; ++i) {
            // Entries are 12 bytes long and follow the 2-byte count: with the IFD at 8, entry 0 is
            // at 10 and entry 1 at 22. The 64-bit sum keeps a large offset from wrapping before
            // fits sees it.
            const std::uint64_t pos = std::uint64_t(ifd) + 2 + 12 * std::uint64_t(i);
            if (!fits(pos, 2))
                continue;
            if (u16(static_cast<std::size_t>(pos)) == tag)
                return static_cast<std::size_t>(pos);
        }
        return std::nullopt;
    }

    // The value of a SHORT or LONG entry whose value field lies inside the block.
    std::optional<std::uint32_t> value(std::size_t entry) const {
        // find promises only that the tag's two bytes are inside, so the whole entry is checked
        // before its type and value are read.
        if (!fits(entry, 12))
            return std::nullopt;
        switch (u16(entry + 2)) {
            case kTypeShort:
                // A SHORT fills the first two bytes of the 4-byte value field in either byte
                // order. Reading it as 32 bits would turn a big-endian 6 into 6 << 16.
                return u16(entry + 8);
            case kTypeLong:
                return u32(entry + 8);
            default:
                return std::nullopt;
        }
    }

    // `ifd` must already be known to have its 2-byte count inside the block, because find reads
    // that count unchecked.
    std::optional<std::uint32_t> tag_value(std::size_t ifd, std::uint16_t tag) const {
        const auto entry = find(ifd, tag);
        if (!entry)
            return std::nullopt;
        return value(*entry);
    }

  private:
    ByteView b_;
    bool little_;
};

// The ipco property with the 1-based `index`.
std::optional<Box> property_at(ByteView ipco_children, std::uint32_t index) {
    std::size_t pos = 0;
    // Counts boxes of every type, since associations refer to a property by its place in ipco.
    // Callers must leave out index 0, which names no property.
    for (std::uint32_t i = 1; auto box = next_box(ipco_children, pos); ++i) {
        if (i == index)
            return box;
        pos = box->next;
    }
    return std::nullopt;
}

bool is_transform(const Box& property) {
    if (property.type == fourcc("imir"))
        return true;
    // The angle sits in the low two bits in steps of 90 degrees, so 0 leaves the picture as it is
    // and an empty body counts as no rotation.
    return property.type == fourcc("irot") && !property.body.empty() &&
           (property.body[0] & 0x03) != 0;
}

}  // namespace

std::optional<Box> next_box(ByteView range, std::size_t pos) {
    // The position test comes first so that the unsigned subtraction cannot wrap.
    if (pos > range.size() || range.size() - pos < 8)
        return std::nullopt;
    const std::size_t remaining = range.size() - pos;
    const std::uint64_t size32 = be(range, pos, 4);
    std::uint64_t size = size32;
    std::size_t header = 8;
    if (size32 == 1) {
        if (remaining < 16)
            return std::nullopt;
        size = be(range, pos + 8, 8);
        header = 16;
    } else if (size32 == 0) {
        size = remaining;
    }
    // Refusing a size below the header also keeps the walks moving: `next` is at least 8 bytes
    // beyond `pos`, so a loop over boxes must end.
    if (size < header || size > remaining)
        return std::nullopt;
    Box box;
    box.type = static_cast<std::uint32_t>(be(range, pos + 4, 4));
    box.body = range.subspan(pos + header, static_cast<std::size_t>(size) - header);
    box.next = pos + static_cast<std::size_t>(size);
    return box;
}

std::optional<std::vector<std::uint8_t>> find_heic_exif(ByteView heic) {
    const auto children = meta_children(heic);
    if (!children)
        return std::nullopt;
    const auto id = exif_item_id(*children);
    if (!id)
        return std::nullopt;
    const auto loc = locate_item(*children, *id);
    if (!loc || loc->extents.empty())
        return std::nullopt;

    ByteView source;
    // Method 1 counts offsets from the start of the idat body and method 0 from the start of the
    // file; other methods are refused.
    if (loc->method == 1) {
        const auto idat = find_child(*children, fourcc("idat"));
        if (!idat)
            return std::nullopt;
        source = idat->body;
    } else if (loc->method == 0) {
        source = heic;
    } else {
        return std::nullopt;
    }

    std::vector<std::uint8_t> buffer;
    for (const Extent& e : loc->extents) {
        const std::uint64_t start = loc->base + e.offset;
        // An unsigned sum that wraps comes out smaller than its first term. Without this, a huge
        // base plus a small offset could land back inside the file and pass the range check below.
        if (start < loc->base)
            return std::nullopt;
        const std::uint64_t end = start + e.length;
        if (end < start || end > source.size())
            return std::nullopt;
        buffer.insert(buffer.end(), source.begin() + static_cast<std::ptrdiff_t>(start),
                      source.begin() + static_cast<std::ptrdiff_t>(end));
    }
    if (buffer.size() < 4)
        return std::nullopt;
    // The payload opens with a 4-byte count of the bytes before the TIFF header: a count of 6
    // gives a skip of 10. The sum is 64-bit, so even the largest count cannot wrap.
    const std::uint64_t skip = 4 + be(buffer, 0, 4);
    if (skip > buffer.size())
        return std::nullopt;
    const ByteView rest = ByteView(buffer).subspan(static_cast<std::size_t>(skip));
    if (!is_tiff_header(rest))
        return std::nullopt;
    return std::vector<std::uint8_t>(rest.begin(), rest.end());
}

// Calls `visit` with each property of the primary item of a HEIF file (meta/pitm,
// meta/iprp/ipco and ipma) until it answers true; true when one did. False when the structures
// cannot be read.
template <class Visit>
bool visit_primary_properties(ByteView heic, Visit visit) {
    const auto children = meta_children(heic);
    if (!children)
        return false;
    const auto pitm = find_child(*children, fourcc("pitm"));
    if (!pitm || pitm->body.size() < 4)
        return false;
    Reader pr(pitm->body, 4);
    // The width of the id depends on the version of pitm itself, not on that of ipma below.
    const auto primary = pr.read(pitm->body[0] == 0 ? 2 : 4);
    if (!primary)
        return false;

    const auto iprp = find_child(*children, fourcc("iprp"));
    if (!iprp)
        return false;
    const auto ipco = find_child(iprp->body, fourcc("ipco"));
    if (!ipco)
        return false;

    // Every ipma of iprp: entries of item id, association count, then 1- or 2-byte
    // associations whose low 7 or 15 bits are a 1-based index into ipco.
    std::size_t pos = 0;
    while (const auto ipma = next_box(iprp->body, pos)) {
        // Advanced before the body is examined, so the `continue` and `break` paths below still
        // reach the next box.
        pos = ipma->next;
        if (ipma->type != fourcc("ipma") || ipma->body.size() < 4)
            continue;
        const std::uint8_t version = ipma->body[0];
        const bool wide_index = (ipma->body[3] & 0x01) != 0;
        Reader r(ipma->body, 4);
        const auto entries = r.read(4);
        if (!entries)
            continue;
        for (std::uint64_t i = 0; i < *entries; ++i) {
            const auto item = r.read(version < 1 ? 2 : 4);
            const auto n = r.read(1);
            // Entries have no length of their own, so after a short read the next one cannot be
            // found; the rest of this ipma is dropped and the walk goes on to the next box.
            if (!item || !n)
                break;
            bool damaged = false;
            for (std::uint64_t a = 0; a < *n; ++a) {
                const auto assoc = r.read(wide_index ? 2 : 1);
                if (!assoc) {
                    damaged = true;
                    break;
                }
                const auto index =
                    static_cast<std::uint32_t>(*assoc & (wide_index ? 0x7FFF : 0x7F));
                // Other items' associations are skipped only after being read, which keeps the
                // reader in step. Index 0 means that no property is associated.
                if (*item != *primary || index == 0)
                    continue;
                const auto property = property_at(ipco->body, index);
                if (property && visit(*property))
                    return true;
            }
            if (damaged)
                break;
        }
    }
    return false;
}

bool primary_image_transformed(ByteView heic) {
    return visit_primary_properties(heic,
                                    [](const Box& property) { return is_transform(property); });
}

std::optional<std::uint64_t> primary_image_pixels(ByteView heic) {
    std::optional<std::uint64_t> pixels;
    visit_primary_properties(heic, [&](const Box& property) {
        if (property.type != fourcc("ispe") || property.body.size() < 12)
            return false;
        // Width and height follow 4 bytes of version and flags. Both are 32-bit values multiplied
        // in 64 bits, so the product cannot overflow.
        pixels = be(property.body, 4, 4) * be(property.body, 8, 4);
        return true;
    });
    return pixels;
}

std::optional<std::uint16_t> orientation_after_decode(ByteView tiff, std::uint32_t width,
                                                      std::uint32_t height) {
    const Tiff t(tiff);
    const auto ifd0 = t.ifd0();
    if (!ifd0)
        return std::nullopt;
    const auto o = t.tag_value(*ifd0, kTagOrientation);
    if (!o)
        return std::nullopt;
    const auto orientation = static_cast<std::uint16_t>(*o);
    // Only 5 to 8 include a quarter turn, which swaps the sides; for other values the decoded size
    // cannot show whether the picture was turned.
    if (*o < 5 || *o > 8)
        return orientation;

    const auto exif = t.tag_value(*ifd0, kTagExifIfd);
    // The Exif IFD's offset comes from the data, so its count must be checked before tag_value
    // reads it.
    if (!exif || !t.fits(*exif, 2))
        return orientation;
    const auto x = t.tag_value(*exif, kTagPixelX);
    const auto y = t.tag_value(*exif, kTagPixelY);
    if (!x || !y)
        return orientation;
    // A 4032 by 3024 tag with a 3024 by 4032 picture gives 1. Equal sides are left out because a
    // square looks the same turned or not.
    if (*x != *y && width == *y && height == *x)
        return 1;
    return orientation;
}

void write_exif_orientation(std::span<std::uint8_t> tiff, std::uint16_t value) {
    const Tiff t(tiff);
    const auto ifd0 = t.ifd0();
    if (!ifd0)
        return;
    const auto entry = t.find(*ifd0, kTagOrientation);
    // A LONG would need four bytes written, so only a SHORT is changed, and in place: the block
    // keeps its size and its other bytes.
    if (!entry || !t.fits(*entry, 12) || t.u16(*entry + 2) != kTypeShort)
        return;
    const auto hi = static_cast<std::uint8_t>(value >> 8);
    const auto lo = static_cast<std::uint8_t>(value & 0xFF);
    // Value 1 is stored as 01 00 in a little-endian block and as 00 01 in a big-endian one.
    tiff[*entry + 8] = t.little() ? lo : hi;
    tiff[*entry + 9] = t.little() ? hi : lo;
}

std::optional<std::vector<std::uint8_t>> insert_exif_segment(ByteView jpeg, ByteView tiff) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return std::nullopt;
    if (!is_tiff_header(tiff) || tiff.size() >= kMaxTiffBlock)
        return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(jpeg.size() + tiff.size() + 10);
    out.push_back(0xFF);
    out.push_back(0xD8);
    bool written = false;
    auto write_app1 = [&] {
        // The length counts its own two bytes and the six of "Exif" with two zeros, but not the
        // marker. The size limit above keeps it within 0xFFFF.
        const std::size_t length = tiff.size() + 8;
        out.insert(out.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length & 0xFF), 'E', 'x', 'i', 'f', 0, 0});
        out.insert(out.end(), tiff.begin(), tiff.end());
        written = true;
    };

    std::size_t pos = 2;
    // `pos` never passes the end, so the subtraction holds, and four bytes are enough for the
    // marker and length read below.
    while (jpeg.size() - pos >= 4 && jpeg[pos] == 0xFF) {
        const std::uint8_t marker = jpeg[pos + 1];
        // Entropy-coded data follows the scan header and has no segment lengths, so the walk stops
        // here and the remainder is copied as it is.
        if (marker == 0xD9 || marker == 0xDA)
            break;
        const std::size_t length = static_cast<std::size_t>(be(jpeg, pos + 2, 2));
        if (length < 2 || length > jpeg.size() - pos - 2)
            return std::nullopt;
        const std::size_t end = pos + 2 + length;
        // The first segment that is not APP0 triggers the write, before that segment is copied or
        // dropped, so the block stands ahead of it.
        if (marker != 0xE0 && !written)
            write_app1();
        // A length of 8 or more puts all six identifier bytes inside the segment. Checking them
        // matters because other data, such as XMP, also uses APP1.
        const bool old_exif = marker == 0xE1 && length >= 8 && jpeg[pos + 4] == 'E' &&
                              jpeg[pos + 5] == 'x' && jpeg[pos + 6] == 'i' &&
                              jpeg[pos + 7] == 'f' && jpeg[pos + 8] == 0 && jpeg[pos + 9] == 0;
        if (!old_exif)
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(end));
        pos = end;
    }
    // Reached unwritten when the walk met nothing but APP0 segments, or no segment at all.
    if (!written)
        write_app1();
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos), jpeg.end());
    return out;
}

}  // namespace qvx
