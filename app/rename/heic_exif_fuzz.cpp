// Fuzz target for the EXIF carry-over's byte functions. The input is read three ways: as a HEIC
// file whose Exif block is found, corrected and spliced into a small JPEG; as a JPEG into which
// a fixed block is spliced; and as a TIFF block whose orientation is rewritten. Every result is
// checked for the shape the functions promise. Built by scripts/fuzz-heic-exif, never by CMake.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/rename/heic_exif.hpp"

namespace {

using qvx::ByteView;

const std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xDB,
                              0x00, 0x03, 0x01, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0xD9};
const std::uint8_t kTiff[] = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                              0,   1,   0,    0, 0, 6, 0, 0, 0, 0, 0,    0,    0};

void check(bool ok) {
    if (!ok)
        std::abort();
}

bool is_tiff_header(ByteView b) {
    return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A && b[3] == 0) ||
                             (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 0x2A));
}

// Walking the spliced JPEG by the same rules must meet exactly one Exif segment, holding the
// block.
void check_spliced(const std::optional<std::vector<std::uint8_t>>& out, ByteView tiff) {
    if (!out)
        return;
    const std::vector<std::uint8_t>& j = *out;
    check(j.size() >= 2 && j[0] == 0xFF && j[1] == 0xD8);
    int found = 0;
    std::size_t pos = 2;
    while (j.size() - pos >= 4 && j[pos] == 0xFF && j[pos + 1] != 0xD9 && j[pos + 1] != 0xDA) {
        const std::size_t len = std::size_t(j[pos + 2]) << 8 | j[pos + 3];
        check(len >= 2 && len <= j.size() - pos - 2);
        if (j[pos + 1] == 0xE1 && len >= 8 && j[pos + 4] == 'E' && j[pos + 5] == 'x' &&
            j[pos + 6] == 'i' && j[pos + 7] == 'f' && j[pos + 8] == 0 && j[pos + 9] == 0) {
            ++found;
            check(len - 8 == tiff.size());
            check(std::equal(tiff.begin(), tiff.end(), j.begin() + std::ptrdiff_t(pos + 10)));
        }
        pos += 2 + len;
    }
    check(found == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);

    const bool turned = qvx::primary_image_transformed(input);
    if (auto block = qvx::find_heic_exif(input)) {
        check(is_tiff_header(*block) && block->size() <= size);
        const auto o = turned ? std::optional<std::uint16_t>(1)
                              : qvx::orientation_after_decode(*block, 3024, 4032);
        if (o)
            qvx::write_exif_orientation(*block, *o);
        check_spliced(qvx::insert_exif_segment(kJpeg, *block), *block);
    }

    check_spliced(qvx::insert_exif_segment(input, kTiff), kTiff);

    std::vector<std::uint8_t> copy(input.begin(), input.end());
    const auto before = qvx::orientation_after_decode(copy, 4032, 3024);
    qvx::write_exif_orientation(copy, 1);
    const auto after = qvx::orientation_after_decode(copy, 4032, 3024);
    check(before ? (after == 1 || after == before) : !after);
    return 0;
}
