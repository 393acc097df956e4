// The TIFF structure that carries EXIF data: a header naming the byte order and the first
// IFD, a chain of IFDs (the primary image, then thumbnails), and the Exif, GPS and
// interoperability sub-IFDs they point to. The parser walks every IFD it can reach and checks
// every IFD offset and every out-of-line value against the block: anything outside it fails
// the whole parse, which is what lets a caller retry with a larger block. It keeps only the
// fields the capture date needs, and reads only IFDs and those values. Pure functions over a
// ByteSource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qvx-core/metadata/byte_source.hpp"

namespace qvx::metadata {

namespace tag {
inline constexpr std::uint16_t date_time_original = 0x9003;
inline constexpr std::uint16_t date_time_digitized = 0x9004;
inline constexpr std::uint16_t offset_time_original = 0x9011;
inline constexpr std::uint16_t offset_time_digitized = 0x9012;
}  // namespace tag

// The first field of the primary image with a given tag number, in the order the IFDs are
// walked (a sub-IFD's fields at the place of its pointer). `seen` says that such a field
// exists; `text` is its first string (bytes up to the first NUL) when its value is ASCII with
// at least one string. Later fields with the same number are ignored.
struct FieldText {
    bool seen = false;
    std::optional<std::string> text;
};

struct ExifDateFields {
    FieldText date_time_original;
    FieldText date_time_digitized;
    FieldText offset_time_original;
    FieldText offset_time_digitized;
};

enum class TiffOutcome {
    ok,          // the block parsed; `fields` holds what it has
    malformed,   // not a TIFF structure, or an offset lies outside the block
    read_error,  // the source failed or ended inside the block
};

struct TiffResult {
    TiffOutcome outcome = TiffOutcome::malformed;
    ExifDateFields fields;
};

// Parses the TIFF structure in the block [base, base + length) of `src`. Offsets inside the
// structure count from `base`. With `ignore_magic` the two bytes after the byte-order mark are
// not checked (raw formats put their own marks there; the byte order alone decides).
TiffResult parse_tiff_block(ByteSource& src, std::uint64_t base, std::uint64_t length,
                            bool ignore_magic);

}  // namespace qvx::metadata
