/*
 * Walks a TIFF block and keeps the four date and offset strings of its primary image.
 * parse_tiff_block builds a Parser for one run, which checks the header and then follows the chain
 * of IFDs; parse_ifd recurses into a sub-IFD when it meets its pointer and hands the primary
 * image's other fields to record. The byte order must be settled from the header before any number
 * is decoded. A failure travels up the call stack as a false return, with its reason kept in
 * failure_.
 */
#include "qvx-core/metadata/tiff.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace qvx::metadata {

namespace {

// A real file has a handful of IFDs; the cap bounds the work a hostile one can cause.
constexpr int kMaxIfds = 64;
// Strings are read in pieces of this size, so a large declared count does not force an equally
// large buffer before the first NUL is looked for.
constexpr std::size_t kStringChunk = 256;

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kInteropPointer = 0xA005;

constexpr std::uint16_t kTypeByte = 1;
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeIfd = 13;

// The kind of IFD being walked. It decides which pointer tags are followed: the same number in
// another kind of IFD is treated as an ordinary field.
enum class Context { tiff, exif, gps, interop };

// Bytes per value of a field type; 0 for types this reader does not know (their values are
// neither located nor checked).
std::uint64_t unit_size(std::uint16_t type) {
    switch (type) {
        case 1:  // BYTE
        case 2:  // ASCII
        case 6:  // SBYTE
        case 7:  // UNDEFINED
            return 1;
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
            return 8;
        default:
            return 0;
    }
}

// Holds the state of a single parse; run moves the fields out, so an instance serves one call.
// Offsets count from the start of the block everywhere except in read, which adds base_.
class Parser {
  public:
    Parser(ByteSource& src, std::uint64_t base, std::uint64_t length)
        : src_(src), base_(base), length_(length) {}

    TiffResult run(bool ignore_magic) {
        TiffResult result;
        // Fields gathered before a failure are still handed back, so the outcome has to be looked
        // at first.
        result.outcome = parse(ignore_magic) ? TiffOutcome::ok : failure_;
        result.fields = std::move(fields_);
        return result;
    }

  private:
    bool parse(bool ignore_magic) {
        if (length_ < 8)
            return fail(TiffOutcome::malformed);
        std::array<std::uint8_t, 8> header{};
        if (!read(0, header))
            return false;
        if (header[0] == 'I' && header[1] == 'I')
            little_ = true;
        else if (header[0] == 'M' && header[1] == 'M')
            little_ = false;
        else
            return fail(TiffOutcome::malformed);
        // This must follow the byte-order test, because u16 and u32 decode according to little_.
        if (!ignore_magic && u16(header.data() + 2) != 42)
            return fail(TiffOutcome::malformed);
        std::uint64_t offset = u32(header.data() + 4);
        // A zero offset is an error only here; as a next offset further down it ends the chain
        // normally.
        if (offset == 0)
            return fail(TiffOutcome::malformed);
        std::vector<std::uint64_t> visited;
        for (int ifd_number = 0; offset != 0; ++ifd_number) {
            // A chain that comes back to an IFD already read ends there.
            if (std::find(visited.begin(), visited.end(), offset) != visited.end())
                break;
            visited.push_back(offset);
            std::uint64_t next = 0;
            // Only the first IFD of the chain is primary. Later ones go through the same checks,
            // but their fields are not recorded.
            if (!parse_ifd(offset, ifd_number == 0, Context::tiff, &next))
                return false;
            offset = next;
        }
        return true;
    }

    // One IFD at `offset`. Sub-IFDs are walked at the place of their pointer. `next` receives
    // the offset of the following IFD of the chain (sub-IFDs have none that we follow).
    bool parse_ifd(std::uint64_t offset, bool primary, Context context, std::uint64_t* next) {
        // Sub-IFDs count too, and visited does not track them, so this cap is what bounds them.
        // The 64th IFD is still parsed; the 65th fails.
        if (++ifd_count_ > kMaxIfds)
            return fail(TiffOutcome::malformed);
        // Testing offset first keeps the unsigned subtraction from wrapping around. The later
        // length checks rely on the same order.
        if (offset > length_ || length_ - offset < 2)
            return fail(TiffOutcome::malformed);
        std::array<std::uint8_t, 2> count_bytes{};
        if (!read(offset, count_bytes))
            return false;
        const std::uint64_t count = u16(count_bytes.data());
        // The next offset is demanded only for IFDs of the chain. Two entries need 28 bytes there
        // but 24 in a sub-IFD, which may therefore end the block without those last four bytes.
        const std::uint64_t body = count * 12 + (next ? 4 : 0);
        if (length_ - offset - 2 < body)
            return fail(TiffOutcome::malformed);
        std::vector<std::uint8_t> entries(body);
        if (!read(offset + 2, entries))
            return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* e = entries.data() + i * 12;
            const std::uint16_t tag_number = u16(e);
            const std::uint16_t type = u16(e + 2);
            const std::uint64_t value_count = u32(e + 4);
            const std::uint64_t unit = unit_size(type);
            // At most 8 times a 32-bit count, so the product fits in 64 bits. An unknown type
            // gives 0 and passes as if its value were inline.
            const std::uint64_t total = unit * value_count;
            // Position of the entry's own value bytes, used when the value fits in four. For an
            // IFD at offset 8, the second entry's are at 8 + 2 + 12 + 8 = 30.
            std::uint64_t value_at = offset + 2 + i * 12 + 8;
            if (total > 4) {
                const std::uint64_t value_offset = u32(e + 8);
                if (value_offset > length_ || length_ - value_offset < total)
                    return fail(TiffOutcome::malformed);
                value_at = value_offset;
            }
            const std::optional<Context> child = child_context(context, tag_number);
            if (child) {
                // An unknown type is refused here as well, so a pointer that cannot be followed
                // fails the parse rather than being skipped.
                if (!is_unsigned_integer(type) || value_count == 0)
                    return fail(TiffOutcome::malformed);
                std::uint64_t pointer = 0;
                if (!read_unsigned(value_at, type, e + 8, total <= 4, &pointer))
                    return false;
                // Passing primary on keeps a thumbnail's sub-IFDs from supplying dates. Nesting
                // goes no deeper than Exif and then interoperability, since child_context gives no
                // child for other contexts.
                if (!parse_ifd(pointer, primary, *child, nullptr))
                    return false;
                continue;
            }
            if (primary && !record(tag_number, type, value_count, value_at))
                return false;
        }
        if (next)
            *next = u32(entries.data() + count * 12);
        return true;
    }

    static std::optional<Context> child_context(Context context, std::uint16_t tag_number) {
        if (context == Context::tiff && tag_number == kExifPointer)
            return Context::exif;
        if (context == Context::tiff && tag_number == kGpsPointer)
            return Context::gps;
        if (context == Context::exif && tag_number == kInteropPointer)
            return Context::interop;
        return std::nullopt;
    }

    static bool is_unsigned_integer(std::uint16_t type) {
        return type == kTypeByte || type == kTypeShort || type == kTypeLong || type == kTypeIfd;
    }

    // The first value of an unsigned integer field, inline (in `inline_bytes`) or at `at`.
    bool read_unsigned(std::uint64_t at, std::uint16_t type, const std::uint8_t* inline_bytes,
                       bool is_inline, std::uint64_t* out) {
        std::array<std::uint8_t, 4> buf{};
        const std::uint64_t unit = unit_size(type);
        // Whether a value is inline depends on all its values together: three SHORTs take 6 bytes,
        // so even the first must be fetched from the source.
        if (is_inline) {
            std::copy_n(inline_bytes, unit, buf.begin());
        } else if (!read(at, std::span<std::uint8_t>(buf.data(), unit))) {
            return false;
        }
        *out = unit == 1 ? buf[0] : unit == 2 ? u16(buf.data()) : u32(buf.data());
        return true;
    }

    FieldText* slot(std::uint16_t tag_number) {
        switch (tag_number) {
            case tag::date_time_original:
                return &fields_.date_time_original;
            case tag::date_time_digitized:
                return &fields_.date_time_digitized;
            case tag::offset_time_original:
                return &fields_.offset_time_original;
            case tag::offset_time_digitized:
                return &fields_.offset_time_digitized;
            default:
                return nullptr;
        }
    }

    // Keeps the first field with a wanted tag: its first string when it is ASCII.
    bool record(std::uint16_t tag_number, std::uint16_t type, std::uint64_t count,
                std::uint64_t at) {
        FieldText* field = slot(tag_number);
        if (!field || field->seen)
            return true;
        // Set before the type is looked at, so a first field that is not ASCII still blocks later
        // ones with the same tag.
        field->seen = true;
        if (type != kTypeAscii || count == 0)
            return true;
        std::string text;
        std::array<std::uint8_t, kStringChunk> chunk{};
        for (std::uint64_t done = 0; done < count;) {
            // The last piece is cut to what remains: 300 bytes without a NUL are read as 256 and
            // then 44, and all of them become the text.
            const std::size_t n = std::min<std::uint64_t>(chunk.size(), count - done);
            if (!read(at + done, std::span<std::uint8_t>(chunk.data(), n)))
                return false;
            const auto* end = std::find(chunk.data(), chunk.data() + n, std::uint8_t{0});
            text.append(reinterpret_cast<const char*>(chunk.data()),
                        static_cast<std::size_t>(end - chunk.data()));
            if (end != chunk.data() + n)
                break;
            done += n;
        }
        field->text = std::move(text);
        return true;
    }

    // Reads bytes at an offset of the block; callers have checked that they lie inside it.
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) {
        if (read_exact(src_, base_ + offset, out) != ReadStatus::ok)
            return fail(TiffOutcome::read_error);
        return true;
    }

    // Returns false so that a check can record its reason and leave in one statement.
    bool fail(TiffOutcome outcome) {
        failure_ = outcome;
        return false;
    }

    std::uint16_t u16(const std::uint8_t* p) const { return little_ ? load_le16(p) : load_be16(p); }
    std::uint32_t u32(const std::uint8_t* p) const { return little_ ? load_le32(p) : load_be32(p); }

    ByteSource& src_;
    std::uint64_t base_;
    std::uint64_t length_;
    bool little_ = true;
    int ifd_count_ = 0;
    TiffOutcome failure_ = TiffOutcome::malformed;
    ExifDateFields fields_;
};

}  // namespace

TiffResult parse_tiff_block(ByteSource& src, std::uint64_t base, std::uint64_t length,
                            bool ignore_magic) {
    return Parser(src, base, length).run(ignore_magic);
}

}  // namespace qvx::metadata
