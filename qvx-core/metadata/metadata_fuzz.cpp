// libFuzzer entry point for the capture-date reader's byte-level core, built by
// scripts/fuzz-metadata with clang (never part of the library or the test suite). The first
// byte chooses the movie-header path (odd) or the EXIF path (even); the rest is the file. The
// same bytes also go through the field-text rules.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qvx-core/metadata/capture.hpp"
#include "qvx-core/metadata/exif_date.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qvx::metadata;
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    (void)capture_date_from_bytes(file, (data[0] & 1) != 0, 0);
    const std::string trimmed =
        trim_field(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    (void)parse_exif_date(trimmed);
    (void)parse_offset(trimmed);
    return 0;
}
