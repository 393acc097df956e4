// Test support: builders for crafted byte fixtures (ISO boxes, HEIF item tables, TIFF blocks
// with EXIF tags, JPEG segments). Header-only so that it never becomes part of a library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvx::testing_support {

using Bytes = std::vector<std::uint8_t>;

// Appends `v` as `n` big-endian bytes.
inline void put_be(Bytes& b, std::uint64_t v, std::size_t n) {
    for (std::size_t i = n; i-- > 0;)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put_text(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes box(std::string_view type, const Bytes& body) {
    Bytes b;
    put_be(b, body.size() + 8, 4);
    put_text(b, type);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A box whose size is given as 64 bits (size field 1).
inline Bytes large_box(std::string_view type, const Bytes& body) {
    Bytes b;
    put_be(b, 1, 4);
    put_text(b, type);
    put_be(b, body.size() + 16, 8);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A box whose size field is 0: it runs to the end of whatever holds it.
inline Bytes open_box(std::string_view type, const Bytes& body) {
    Bytes b;
    put_be(b, 0, 4);
    put_text(b, type);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline Bytes full_box(std::string_view type, std::uint8_t version, std::uint32_t flags,
                      const Bytes& body) {
    Bytes b;
    put_be(b, version, 1);
    put_be(b, flags, 3);
    b.insert(b.end(), body.begin(), body.end());
    return box(type, b);
}

// An item-information entry; versions 0 and 1 carry no item type.
inline Bytes infe(std::uint8_t version, std::uint32_t id, std::string_view item_type) {
    Bytes b;
    if (version < 2) {
        put_be(b, id, 2);
        put_be(b, 0, 2);  // protection index
        b.push_back(0);   // empty name
        return full_box("infe", version, 0, b);
    }
    put_be(b, id, version == 2 ? 2 : 4);
    put_be(b, 0, 2);
    put_text(b, item_type);
    b.push_back(0);
    return full_box("infe", version, 0, b);
}

inline Bytes iinf(std::uint8_t version, const std::vector<Bytes>& entries,
                  std::optional<std::uint32_t> count = std::nullopt) {
    Bytes b;
    put_be(b, count.value_or(static_cast<std::uint32_t>(entries.size())), version == 0 ? 2 : 4);
    for (const Bytes& e : entries)
        b.insert(b.end(), e.begin(), e.end());
    return full_box("iinf", version, 0, b);
}

struct IlocItem {
    std::uint32_t id = 0;
    std::uint8_t method = 0;
    std::uint64_t base = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // offset, length
};

struct IlocLayout {
    std::uint8_t version = 1;
    std::uint8_t offset_size = 4;
    std::uint8_t length_size = 4;
    std::uint8_t base_size = 0;
    std::uint8_t index_size = 0;
};

inline Bytes iloc(const IlocLayout& l, const std::vector<IlocItem>& items) {
    Bytes b;
    b.push_back(static_cast<std::uint8_t>(l.offset_size << 4 | l.length_size));
    b.push_back(static_cast<std::uint8_t>(l.base_size << 4 | l.index_size));
    put_be(b, items.size(), l.version < 2 ? 2 : 4);
    for (const IlocItem& it : items) {
        put_be(b, it.id, l.version < 2 ? 2 : 4);
        if (l.version == 1 || l.version == 2)
            put_be(b, it.method, 2);
        put_be(b, 0, 2);  // data reference index
        put_be(b, it.base, l.base_size);
        put_be(b, it.extents.size(), 2);
        for (const auto& [offset, length] : it.extents) {
            if ((l.version == 1 || l.version == 2) && l.index_size != 0)
                put_be(b, 1, l.index_size);
            put_be(b, offset, l.offset_size);
            put_be(b, length, l.length_size);
        }
    }
    return full_box("iloc", l.version, 0, b);
}

// The HEIF Exif item payload: a 4-byte offset to the TIFF header, "Exif\0\0", the block.
inline Bytes exif_payload(const Bytes& tiff) {
    Bytes b;
    put_be(b, 6, 4);
    put_text(b, std::string_view("Exif\0\0", 6));
    b.insert(b.end(), tiff.begin(), tiff.end());
    return b;
}

// A TIFF block with IFD0 (Orientation, Exif IFD pointer) and an Exif IFD (DateTimeOriginal,
// PixelXDimension, PixelYDimension); absent values leave their tag out.
struct TiffSpec {
    bool little_endian = true;
    std::optional<std::uint32_t> orientation;
    std::uint16_t orientation_type = 3;  // SHORT; 4 is LONG
    std::optional<std::uint32_t> pixel_x;
    std::optional<std::uint32_t> pixel_y;
    std::optional<std::string> date_time_original;  // "YYYY:MM:DD HH:MM:SS"
};

inline Bytes make_tiff(const TiffSpec& s) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    auto put = [&](Bytes& b, std::size_t pos, std::uint64_t v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            b[pos + i] =
                static_cast<std::uint8_t>(s.little_endian ? v >> (8 * i) : v >> (8 * (n - 1 - i)));
    };
    std::vector<Entry> ifd0, exif;
    if (s.orientation)
        ifd0.push_back({0x0112, s.orientation_type, 1, *s.orientation});
    const bool has_exif = s.pixel_x || s.pixel_y || s.date_time_original;
    if (has_exif)
        ifd0.push_back({0x8769, 4, 1, 0});
    const std::size_t ifd0_at = 8;
    const std::size_t exif_at = ifd0_at + 2 + 12 * ifd0.size() + 4;
    std::size_t exif_count =
        (s.date_time_original ? 1 : 0) + (s.pixel_x ? 1 : 0) + (s.pixel_y ? 1 : 0);
    const std::size_t data_at = exif_at + (has_exif ? 2 + 12 * exif_count + 4 : 0);
    if (s.date_time_original)
        exif.push_back({0x9003, 2, static_cast<std::uint32_t>(s.date_time_original->size() + 1),
                        static_cast<std::uint32_t>(data_at)});
    if (s.pixel_x)
        exif.push_back({0xA002, 4, 1, *s.pixel_x});
    if (s.pixel_y)
        exif.push_back({0xA003, 4, 1, *s.pixel_y});
    if (has_exif)
        ifd0.back().value = static_cast<std::uint32_t>(exif_at);

    Bytes b(data_at + (s.date_time_original ? s.date_time_original->size() + 1 : 0), 0);
    b[0] = b[1] = s.little_endian ? 'I' : 'M';
    put(b, 2, 42, 2);
    put(b, 4, ifd0_at, 4);
    auto write_ifd = [&](std::size_t at, const std::vector<Entry>& entries) {
        put(b, at, entries.size(), 2);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::size_t e = at + 2 + 12 * i;
            put(b, e, entries[i].tag, 2);
            put(b, e + 2, entries[i].type, 2);
            put(b, e + 4, entries[i].count, 4);
            put(b, e + 8, entries[i].value, entries[i].type == 3 ? 2 : 4);
        }
    };
    write_ifd(ifd0_at, ifd0);
    if (has_exif)
        write_ifd(exif_at, exif);
    if (s.date_time_original)
        std::copy(s.date_time_original->begin(), s.date_time_original->end(),
                  b.begin() + static_cast<std::ptrdiff_t>(data_at));
    return b;
}

// A JPEG segment: marker FF `marker`, the 16-bit length, the body.
inline Bytes segment(std::uint8_t marker, const Bytes& body) {
    Bytes b{0xFF, marker};
    put_be(b, body.size() + 2, 2);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline Bytes app1_exif(const Bytes& tiff) {
    Bytes body;
    put_text(body, std::string_view("Exif\0\0", 6));
    body.insert(body.end(), tiff.begin(), tiff.end());
    return segment(0xE1, body);
}

// The number of APP1 "Exif" segments before the scan of a JPEG, and the TIFF block of the
// first one.
inline std::pair<int, Bytes> exif_segments(const Bytes& jpeg) {
    int count = 0;
    Bytes first;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        const std::size_t len = std::size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        if (len < 2 || pos + 2 + len > jpeg.size())
            break;
        if (jpeg[pos + 1] == 0xE1 && len >= 8 &&
            std::string_view(reinterpret_cast<const char*>(&jpeg[pos + 4]), 6) ==
                std::string_view("Exif\0\0", 6)) {
            if (count++ == 0)
                first.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 10),
                             jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 2 + len));
        }
        pos += 2 + len;
    }
    return {count, first};
}

}  // namespace qvx::testing_support
