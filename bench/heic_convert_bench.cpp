// Converts every HEIC named on the command line into a JPEG in an output folder the way the
// rename workflow does (several at once, as many as this process has cores, bounded by the
// memory the system can give), and prints the count, the seconds taken and how many ran at once
// at most.
// Usage: heic_convert_bench <output-folder> <file.heic>...
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/rename/heic_convert.hpp"
#include "qvx-core/conversion_pool.hpp"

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
    std::vector<std::filesystem::path> sources(argv + 2, argv + argc);
    std::atomic<int> running{0}, most{0};
    bool failed = false;
    const auto start = std::chrono::steady_clock::now();
    qvx::convert_in_order(
        sources.size(), qvx::system_conversion_limits(), {},
        [&](std::size_t i) {
            const std::filesystem::path source = sources[i];
            const auto target = out / source.filename().replace_extension(".jpg");
            return qvx::ConversionJob{
                [&, source, target]() -> qvx::ConversionResult {
                    const int now = ++running;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    auto made = qvx::convert_heic_to_jpeg(source, target);
                    --running;
                    return made;
                },
                qvx::conversion_memory_estimate(source)};
        },
        [&](std::size_t i, std::optional<qvx::ConversionResult> r) {
            if (r && !*r) {
                std::fprintf(stderr, "%s: %s\n", sources[i].c_str(), r->error().c_str());
                failed = true;
            }
        });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed)
        return 1;
    std::printf("%zu %.6f %d\n", sources.size(), seconds, most.load());
    return 0;
}
