// Small files built in code for the metadata reader's tests: TIFF structures with EXIF
// fields, and the containers that carry them (JPEG, PNG, WebP, HEIF, CR3, ISO base media
// movies). Test-only; header-only so that no library links it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvx::metadata::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_be(Bytes& out, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_le(Bytes& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_text(Bytes& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}
inline void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}
inline void patch_be32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

// One IFD entry: a tag, a type, a count and its value bytes (already in the file's byte
// order). `value_offset` forces the 4-byte value field (for out-of-block offsets).
struct Field {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    Bytes value;
    std::optional<std::uint32_t> value_offset;
};

// A TIFF structure: IFD0 with an optional Exif sub-IFD, and an optional IFD1.
class Tiff {
  public:
    explicit Tiff(bool big_endian = false) : big_(big_endian) {}

    Field ascii(std::uint16_t tag, const std::string& text, bool nul = true) const {
        Field f{tag, 2, static_cast<std::uint32_t>(text.size() + (nul ? 1 : 0)), {}, {}};
        put_text(f.value, text);
        if (nul)
            f.value.push_back(0);
        return f;
    }
    Field long_value(std::uint16_t tag, std::uint32_t v) const {
        Field f{tag, 4, 1, {}, {}};
        put(f.value, v, 4);
        return f;
    }
    Field shorts(std::uint16_t tag, std::uint32_t count) const {
        Field f{tag, 3, count, {}, {}};
        for (std::uint32_t i = 0; i < count; ++i)
            put(f.value, i, 2);
        return f;
    }

    std::vector<Field> ifd0;
    std::vector<Field> exif;
    std::vector<Field> ifd1;
    // Zero bytes put before the Exif IFD (to move it far into the file).
    std::size_t exif_padding = 0;
    // Replaces the Exif pointer's value (for a pointer outside the block).
    std::optional<std::uint32_t> exif_pointer;
    // Replaces the offset of IFD1 in IFD0 (0 ends the chain).
    std::optional<std::uint32_t> next_after_ifd0;
    // Replaces the offset of IFD0 in the header.
    std::optional<std::uint32_t> first_ifd;

    Bytes build() const {
        Bytes out;
        put_text(out, big_ ? "MM" : "II");
        put(out, 42, 2);
        put(out, first_ifd.value_or(8), 4);
        std::vector<Field> first = ifd0;
        const bool has_exif = !exif.empty() || exif_pointer;
        if (has_exif)
            first.push_back(long_value(0x8769, 0));
        const std::size_t ifd0_end = 8 + ifd_size(first);
        const std::size_t exif_at = ifd0_end + exif_padding;
        if (has_exif)
            first.back().value =
                long_value(0x8769, exif_pointer.value_or(static_cast<std::uint32_t>(exif_at)))
                    .value;
        const std::size_t exif_end = exif.empty() ? ifd0_end : exif_at + ifd_size(exif);
        const std::uint32_t ifd1_at = ifd1.empty() ? 0 : static_cast<std::uint32_t>(exif_end);
        write_ifd(out, first, next_after_ifd0.value_or(ifd1_at));
        if (!exif.empty()) {
            out.resize(exif_at, 0);
            write_ifd(out, exif, 0);
        }
        if (!ifd1.empty())
            write_ifd(out, ifd1, 0);
        return out;
    }

  private:
    void put(Bytes& out, std::uint64_t v, int n) const {
        big_ ? put_be(out, v, n) : put_le(out, v, n);
    }
    static std::size_t ifd_size(const std::vector<Field>& fields) {
        std::size_t n = 2 + 12 * fields.size() + 4;
        for (const Field& f : fields)
            if (f.value.size() > 4 && !f.value_offset)
                n += f.value.size() + (f.value.size() & 1);
        return n;
    }
    void write_ifd(Bytes& out, const std::vector<Field>& fields, std::uint32_t next) const {
        const std::size_t start = out.size();
        std::size_t data = start + 2 + 12 * fields.size() + 4;
        put(out, fields.size(), 2);
        Bytes values;
        for (const Field& f : fields) {
            put(out, f.tag, 2);
            put(out, f.type, 2);
            put(out, f.count, 4);
            if (f.value_offset) {
                put(out, *f.value_offset, 4);
            } else if (f.value.size() <= 4) {
                Bytes v = f.value;
                v.resize(4, 0);
                append(out, v);
            } else {
                put(out, data + values.size(), 4);
                append(values, f.value);
                if (values.size() & 1)
                    values.push_back(0);
            }
        }
        put(out, next, 4);
        append(out, values);
    }

    bool big_;
};

// A little-endian TIFF whose Exif IFD holds the given texts (absent fields are left out).
inline Bytes exif_tiff(std::optional<std::string> original, std::optional<std::string> offset = {},
                       std::optional<std::string> digitized = {},
                       std::optional<std::string> digitized_offset = {}, bool big = false) {
    Tiff t(big);
    t.ifd0.push_back(t.long_value(0x0100, 64));
    if (original)
        t.exif.push_back(t.ascii(0x9003, *original));
    if (digitized)
        t.exif.push_back(t.ascii(0x9004, *digitized));
    if (offset)
        t.exif.push_back(t.ascii(0x9011, *offset));
    if (digitized_offset)
        t.exif.push_back(t.ascii(0x9012, *digitized_offset));
    return t.build();
}

inline Bytes jpeg_with_exif(const Bytes& tiff) {
    Bytes out{0xFF, 0xD8};
    // A JFIF segment first, as many writers do, and a fill byte before the next marker.
    out.insert(out.end(), {0xFF, 0xE0, 0x00, 0x10});
    put_text(out, std::string("JFIF\0\x01\x02\0\0\x01\0\x01\0\0", 14));
    out.insert(out.end(), {0xFF, 0xFF, 0xE1});
    put_be(out, tiff.size() + 8, 2);
    put_text(out, std::string("Exif\0\0", 6));
    append(out, tiff);
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0});
    out.insert(out.end(), 64, 0x55);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

inline void png_chunk(Bytes& out, const std::string& type, const Bytes& data) {
    put_be(out, data.size(), 4);
    put_text(out, type);
    append(out, data);
    put_be(out, 0, 4);  // CRC (not checked by the reader)
}

// A PNG of `idat_count` IDAT chunks of `idat_bytes` each, with `before` and `after` as the
// chunks (type, data) on either side of the image data.
using PngChunks = std::vector<std::pair<std::string, Bytes>>;
inline Bytes png_file(const PngChunks& before, std::size_t idat_count, std::size_t idat_bytes,
                      const PngChunks& after) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png_chunk(out, "IHDR", Bytes(13, 1));
    for (const auto& [type, data] : before)
        png_chunk(out, type, data);
    for (std::size_t i = 0; i < idat_count; ++i)
        png_chunk(out, "IDAT", Bytes(idat_bytes, static_cast<std::uint8_t>(i)));
    for (const auto& [type, data] : after)
        png_chunk(out, type, data);
    png_chunk(out, "IEND", {});
    return out;
}

inline Bytes png_with_exif(const std::optional<Bytes>& tiff, bool exif_after_idat = false) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png_chunk(out, "IHDR", Bytes(13, 1));
    if (tiff && !exif_after_idat)
        png_chunk(out, "eXIf", *tiff);
    png_chunk(out, "IDAT", Bytes(100, 7));
    png_chunk(out, "IDAT", Bytes(51, 7));
    if (tiff && exif_after_idat)
        png_chunk(out, "eXIf", *tiff);
    png_chunk(out, "IEND", {});
    return out;
}

inline Bytes webp_with_exif(const Bytes& tiff, bool exif_mark = false) {
    Bytes body;
    put_text(body, "WEBP");
    auto chunk = [&](const std::string& type, const Bytes& data) {
        put_text(body, type);
        put_le(body, data.size(), 4);
        append(body, data);
        if (data.size() & 1)
            body.push_back(0);
    };
    chunk("VP8X", Bytes(10, 0));
    chunk("VP8 ", Bytes(33, 9));  // odd: padded
    Bytes exif;
    if (exif_mark)
        put_text(exif, std::string("Exif\0\0", 6));
    append(exif, tiff);
    chunk("EXIF", exif);
    Bytes out;
    put_text(out, "RIFF");
    put_le(out, body.size(), 4);
    append(out, body);
    return out;
}

// An ISO base media box; `large` writes the 64-bit size form.
inline Bytes box(const std::string& type, const Bytes& payload, bool large = false) {
    Bytes out;
    if (large) {
        put_be(out, 1, 4);
        put_text(out, type);
        put_be(out, payload.size() + 16, 8);
    } else {
        put_be(out, payload.size() + 8, 4);
        put_text(out, type);
    }
    append(out, payload);
    return out;
}

inline Bytes full_box(const std::string& type, std::uint8_t version, const Bytes& payload) {
    Bytes body{version, 0, 0, 0};
    append(body, payload);
    return box(type, body);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        append(out, p);
    return out;
}

// A movie header box of version 0 (32-bit times) or 1 (64-bit times).
inline Bytes mvhd(std::uint8_t version, std::uint64_t created) {
    Bytes p;
    const int n = version == 1 ? 8 : 4;
    put_be(p, created, n);  // creation time
    put_be(p, created, n);  // modification time
    put_be(p, 1000, 4);     // time scale
    put_be(p, 0, n);        // duration
    p.resize(p.size() + 80, 0);
    return full_box("mvhd", version, p);
}

inline Bytes ftyp(const std::string& major, std::initializer_list<std::string> compatible) {
    Bytes p;
    put_text(p, major);
    put_be(p, 0, 4);
    for (const std::string& c : compatible)
        put_text(p, c);
    return box("ftyp", p);
}

// An MP4 with its moov box before or after mdat.
inline Bytes movie(const Bytes& mvhd_box, bool moov_first, std::size_t mdat_bytes = 4000) {
    const Bytes moov = box("moov", concat({mvhd_box, box("trak", Bytes(40, 0))}));
    const Bytes mdat = box("mdat", Bytes(mdat_bytes, 0x11));
    const Bytes head = ftyp("isom", {"isom", "mp41"});
    return moov_first ? concat({head, moov, mdat}) : concat({head, box("free", {}), mdat, moov});
}

// The identifier of the Canon uuid box that holds CMT2.
inline Bytes canon_uuid() {
    return {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
            0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
}

// A CR3: ftyp "crx ", then moov with an unrelated uuid box and the Canon one (CMT1, CMT2).
inline Bytes cr3(const Bytes& cmt2_tiff, std::size_t cmt2_padding = 0) {
    Bytes other_uuid(16, 0xAB);
    append(other_uuid, Bytes(20, 0));
    Bytes canon = canon_uuid();
    append(canon, box("CMT1", exif_tiff(std::nullopt)));
    Bytes cmt2 = cmt2_tiff;
    cmt2.resize(cmt2.size() + cmt2_padding, 0);
    append(canon, box("CMT2", cmt2));
    const Bytes moov =
        box("moov", concat({box("uuid", other_uuid), box("uuid", canon), mvhd(0, 3'700'000'000)}));
    return concat({ftyp("crx ", {"crx ", "isom"}), moov, box("mdat", Bytes(500, 0))});
}

// HEIF layouts for the Exif item.
struct HeifOptions {
    int iloc_version = 1;
    int construction_method = 0;  // 0: in mdat, 1: in idat
    int infe_version = 2;
    bool split_extents = false;  // the item in two extents
    bool with_exif = true;
    std::uint32_t tiff_header_offset = 6;  // "Exif\0\0" before the TIFF header
    std::size_t image_bytes = 300;         // the coded image, before the Exif item in mdat
};

inline Bytes heif_with_exif(const Bytes& tiff, const HeifOptions& o = {}) {
    Bytes item;
    put_be(item, o.tiff_header_offset, 4);
    if (o.tiff_header_offset == 6)
        put_text(item, std::string("Exif\0\0", 6));
    else
        item.resize(item.size() + o.tiff_header_offset, 0);
    append(item, tiff);

    auto infe = [&](std::uint32_t id, const std::string& type) {
        Bytes p;
        put_be(p, id, o.infe_version == 3 ? 4 : 2);
        put_be(p, 0, 2);
        put_text(p, type);
        p.push_back(0);
        return full_box("infe", static_cast<std::uint8_t>(o.infe_version), p);
    };
    Bytes iinf_payload;
    put_be(iinf_payload, o.with_exif ? 2 : 1, 2);
    append(iinf_payload, infe(1, "hvc1"));
    if (o.with_exif)
        append(iinf_payload, infe(2, "Exif"));
    const Bytes iinf = full_box("iinf", 0, iinf_payload);

    const Bytes image(o.image_bytes, 0x42);
    // The iloc box with placeholders for the offsets, which depend on the layout.
    auto make_iloc = [&](std::uint64_t image_at, std::uint64_t exif_at) {
        const int v = o.iloc_version;
        Bytes p;
        p.push_back(0x44);  // offset and length sizes 4
        p.push_back(0x40);  // base offset size 4, index size 0
        put_be(p, o.with_exif ? 2 : 1, v < 2 ? 2 : 4);
        auto item_entry = [&](std::uint32_t id, int method, std::uint64_t at, std::uint64_t length,
                              bool split) {
            put_be(p, id, v < 2 ? 2 : 4);
            if (v >= 1)
                put_be(p, method, 2);
            put_be(p, 0, 2);   // data reference index
            put_be(p, at, 4);  // base offset
            if (split) {
                const std::uint64_t half = length / 2;
                put_be(p, 2, 2);
                put_be(p, 0, 4);
                put_be(p, half, 4);
                put_be(p, half, 4);
                put_be(p, length - half, 4);
            } else {
                put_be(p, 1, 2);
                put_be(p, 0, 4);
                put_be(p, length, 4);
            }
        };
        item_entry(1, 0, image_at, image.size(), false);
        if (o.with_exif)
            item_entry(2, o.construction_method, exif_at, item.size(), o.split_extents);
        return full_box("iloc", static_cast<std::uint8_t>(v), p);
    };

    const Bytes head = ftyp("heic", {"mif1", "heic"});
    const Bytes hdlr = full_box("hdlr", 0, Bytes(21, 0));
    const bool in_idat = o.construction_method == 1;
    const Bytes idat = in_idat ? box("idat", item) : Bytes{};
    // First pass for the sizes, second with the real offsets.
    auto layout = [&](std::uint64_t image_at, std::uint64_t exif_at) {
        const Bytes meta =
            full_box("meta", 0, concat({hdlr, iinf, make_iloc(image_at, exif_at), idat}));
        const Bytes mdat = box("mdat", in_idat ? image : concat({image, item}));
        return concat({head, meta, mdat});
    };
    const Bytes draft = layout(0, 0);
    const std::uint64_t mdat_payload = draft.size() - image.size() - (in_idat ? 0 : item.size());
    return layout(mdat_payload, in_idat ? 0 : mdat_payload + image.size());
}

}  // namespace qvx::metadata::testing
