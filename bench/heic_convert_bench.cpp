// Converts every HEIC named on the command line into a JPEG in an output folder, the way the
// rename workflow does, and prints the conversions per second.
// Usage: heic_convert_bench <output-folder> <file.heic>...
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/rename/heic_convert.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output-folder> <file.heic>...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    if (!qvx::probe_heic_support()) {
        std::fprintf(stderr, "HEIC decoding is not available\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path source = argv[i];
        const auto target = out / source.filename().replace_extension(".jpg");
        if (const auto r = qvx::convert_heic_to_jpeg(source, target); !r) {
            std::fprintf(stderr, "%s: %s\n", argv[i], r.error().c_str());
            return 1;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d %.6f\n", argc - 2, seconds);
    return 0;
}
