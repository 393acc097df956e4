// Writes the reader's hand-built fixtures as seed inputs for the fuzz target (first byte: 1
// for the movie-header path, 0 for the EXIF path). Built and run by scripts/fuzz-metadata.
// Usage: fuzz-seeds <folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "qvx-core/metadata/testing/fixtures.hpp"

int main(int argc, char** argv) {
    using namespace qvx::metadata::testing;
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds <folder>\n");
        return 2;
    }
    const Bytes tiff = exif_tiff("2023:07:14 09:30:00", "+09:00", "2023:07:14 09:30:01", "-03");
    Bytes raw = tiff;
    raw[2] = 'R';
    raw[3] = 'O';
    Tiff thumb;
    thumb.exif.push_back(thumb.ascii(0x9003, "2023:07:14 09:30:00"));
    thumb.ifd1.push_back(thumb.long_value(0x0201, 0));
    thumb.ifd1.push_back(thumb.long_value(0x0202, 0));
    const std::pair<std::string, Bytes> seeds[] = {
        {"jpeg", jpeg_with_exif(tiff)},
        {"png", png_with_exif(tiff)},
        // Longer than the tail the PNG walk reads at once, so that its search runs.
        {"png-tail", png_file({}, 20, 4096, {{"tEXt", Bytes(20, 'x')}, {"eXIf", tiff}})},
        {"png-tail-none", png_file({{"tEXt", Bytes(20, 'x')}}, 20, 4096, {})},
        {"webp", webp_with_exif(tiff, true)},
        {"heif-v0", heif_with_exif(tiff, {.iloc_version = 0})},
        {"heif-idat", heif_with_exif(tiff, {.iloc_version = 2, .construction_method = 1})},
        {"heif-split", heif_with_exif(tiff, {.infe_version = 3, .split_extents = true})},
        {"tiff", tiff},
        {"tiff-big", exif_tiff("2023:07:14 09:30:00", "Z", {}, {}, true)},
        {"tiff-thumb", thumb.build()},
        {"orf", raw},
        {"cr3", cr3(tiff)},
        {"movie-v0", movie(mvhd(0, 3'700'000'000), false, 64)},
        {"movie-v1", movie(mvhd(1, 5'000'000'000), true, 64)},
    };
    for (const auto& [name, bytes] : seeds) {
        std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary);
        const char mode = name.rfind("movie", 0) == 0 ? 1 : 0;
        out.put(mode);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
