// Phones over libgphoto2's own PTP driver: listing a camera folder of 20,000 photos and
// downloading 2,000 photos of an Android phone (the virtual phone of the tests, over a USB-type
// port), through the portable-device provider over the libgphoto2 backend, against the gphoto2
// command line on the same phone in the same run (`--list-files`, `--get-all-files`).
//
//   virtual_phone_bench --dir <scratch folder> [--files N]   (N photos to download; 2,000)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/run_program.hpp"
#include "platform/fd_io.hpp"
#include "platform/portable_devices/gphoto/gphoto_backend.hpp"
#include "qvx-device/sinks.hpp"
#include "qvx-device/wpd/wpd_provider.hpp"
#include "tests/virtual_phone/virtual_phone.hpp"

namespace qvx::bench {
namespace {

constexpr std::size_t kListed = 20000;
constexpr std::size_t kFileBytes = 24 * 1024;

double run_peer(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    ::sync();
    const auto start = Clock::now();
    if (run_program(args, cwd, /*quiet=*/true) != 0)
        return -1;
    return seconds_since(start);
}

struct Ours {
    double list = 0;
    double get = 0;
};

// Start-up of the backend counts, as the command line's does. With `out`, every file is then
// read and written there.
std::optional<Ours> run_ours(std::size_t files, const std::filesystem::path* out) {
    ::sync();
    auto start = Clock::now();
    device::WpdOptions options;
    options.backend = pd::gphoto::libgphoto2_backend();
    options.usb_instance_ids = [] { return std::vector<std::string>{}; };
    auto provider = device::start_wpd_provider(std::move(options));
    if (!provider)
        return std::nullopt;
    auto list = (*provider)->list_devices();
    if (!list || list->size() != 1)
        return std::nullopt;
    auto session = (*provider)->open_device(list->front().id);
    if (!session)
        return std::nullopt;
    std::vector<device::DeviceItem> items;
    auto listed = (*session)->list_items(device::make_cancel_flag(), [&](device::ListEvent e) {
        if (auto* item = std::get_if<device::DeviceItem>(&e))
            items.push_back(std::move(*item));
        return false;
    });
    Ours ours;
    ours.list = seconds_since(start);
    if (!listed || items.size() != files) {
        std::fprintf(stderr, "listed %zu of %zu files\n", items.size(), files);
        return std::nullopt;
    }
    if (!out)
        return ours;
    ::sync();
    start = Clock::now();
    for (const auto& item : items) {
        fs::OwnedFd fd(
            ::open((*out / item.name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        device::FdSink sink(fd.get());
        if (!(*session)->read_file(item.id, sink, device::make_cancel_flag(), {})) {
            std::fprintf(stderr, "read of %s failed\n", item.name.c_str());
            return std::nullopt;
        }
    }
    ours.get = seconds_since(start);
    return ours;
}

void ratio_line(const char* what, double ours, const char* peer_name, double peer) {
    std::printf("  %-9s ours %.3f s   gphoto2 %-16s %.3f s   ratio %.2f\n", what, ours, peer_name,
                peer, ours / peer);
}

int run(DirAndFiles opts) {
    if (!vphone::iolibs()) {
        std::fprintf(stderr, "%s\n", vphone::kNotBuilt);
        return 1;
    }
    opts.dir = std::filesystem::absolute(opts.dir);
    std::filesystem::remove_all(opts.dir);
    const auto ours_out = opts.dir / "ours";
    const auto peer_out = opts.dir / "peer";
    std::filesystem::create_directories(ours_out);
    std::filesystem::create_directories(peer_out);
    const std::vector<std::string> gphoto2 = {"gphoto2", "--camera", "Google Inc Nexus/Pixel (MTP)",
                                              "--port", "usb:250,001"};
    auto with = [&](std::vector<std::string> extra) {
        auto args = gphoto2;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };

    // Listing: one folder of 20,000 photos.
    double peer_list = 0;
    std::optional<Ours> ours_list;
    {
        vphone::VirtualPhone phone(opts.dir, "kind=android\nmany=1|/DCIM/Camera|" +
                                                 std::to_string(kListed) + "|" +
                                                 std::to_string(kFileBytes) + "|");
        // One untimed run first: whoever runs first would also pay for reading the drivers.
        if (run_peer(with({"--list-files"}), peer_out) < 0) {
            std::fprintf(stderr, "gphoto2 did not run (is the gphoto2 package installed?)\n");
            return 1;
        }
        ours_list = run_ours(kListed, nullptr);
        peer_list = run_peer(with({"--list-files"}), peer_out);
    }
    // Download: 2,000 photos.
    double peer_get = 0;
    std::optional<Ours> ours_get;
    {
        vphone::VirtualPhone phone(opts.dir, "kind=android\nmany=1|/DCIM/Camera|" +
                                                 std::to_string(opts.files) + "|" +
                                                 std::to_string(kFileBytes) + "|");
        ours_get = run_ours(opts.files, &ours_out);
        peer_get = run_peer(with({"--get-all-files", "--force-overwrite"}), peer_out);
    }
    if (!ours_list || !ours_get || peer_list < 0 || peer_get < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("Android phone over libgphoto2's PTP driver (virtual phone, no latency)\n");
    ratio_line("list", ours_list->list, "--list-files", peer_list);
    std::printf("            (%zu photos in one folder)\n", kListed);
    ratio_line("download", ours_get->get, "--get-all-files", peer_get);
    std::printf("            (%zu photos of %zu KiB; ours after its own listing)\n", opts.files,
                kFileBytes / 1024);
    std::printf("  (ratio = ours / gphoto2; below 1 is faster)\n");
    std::filesystem::remove_all(opts.dir);
    return 0;
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    auto opts = qvx::bench::parse_dir_and_files(argc, argv, "virtual_phone_bench");
    if (!opts)
        return 2;
    return qvx::bench::run(*opts);
}
