// Device layer benchmarks. Listing: `list_items` of the portable-device provider over a
// simulated phone of 100,000 files in 2,000 folders, against a walk of the same objects
// straight through the backend on the calling thread (the floor the worker thread and the
// message channel add to). Reading: `read_file` with the provider's 4 MiB chunks, and the mock
// provider at 64 KiB chunks, each against a plain read() of the same bytes from disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "bench/ratio_reporter.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-device/mock/mock_provider.hpp"
#include "qvx-device/testing/sim_device.hpp"
#include "qvx-device/wpd/session_thread.hpp"

namespace qvx::device {
namespace {

// Times the device layer against plainer ways of doing the same work, on data built in-process.
// The benchmarks draw on one lazily built World, which holds the simulated phones, the mock
// provider's folder and the disk file. Each benchmark fetches what it needs from World before its
// timed loop, so building the fixtures is never timed. main() then runs the registered benchmarks
// and hands their results to a reporter that pairs them by name into ratios.
constexpr int kFolders = 2000;
constexpr int kFilesPerFolder = 50;
constexpr std::size_t kFileBytes = 128u << 20;

// A sink that only counts.
class CountingSink final : public ByteSink {
  public:
    // Takes the pointer without reading the bytes, so the figures cover delivery alone; the empty
    // error code tells the caller to go on.
    std::error_code write_all(std::span<const std::uint8_t> bytes) override {
        bytes_ += bytes.size();
        benchmark::DoNotOptimize(bytes.data());
        return {};
    }
    std::uint64_t bytes_ = 0;
};

// Sessions are declared after the providers they come from, so destruction, which runs in reverse
// order, closes them first and removes the temporary folder last.
struct World {
    testing_support::TempDir tmp;
    testing::SimProvider sim;
    std::unique_ptr<DeviceSession> big_phone;  // 100,000 files
    std::unique_ptr<DeviceSession> file_phone;
    std::shared_ptr<MockProvider> mock;
    std::unique_ptr<DeviceSession> mock_session;
    std::filesystem::path disk_file;

    World() {
        sim.backend->set_recording(false);
        pd::sim::DeviceFixture big;
        big.id = testing::kSimAndroidId;
        big.storage("s1", "Internal");
        for (int t = 0; t < 20; ++t) {
            const std::string top = "top" + std::to_string(t);
            big.folder("s1", top, "Folder" + std::to_string(t));
            // 20 top folders of 100 sub-folders give the 2,000 that hold files; the top ones come
            // on top of kFolders.
            for (int f = 0; f < kFolders / 20; ++f) {
                // The id carries the whole path, as in "top3/42", because names such as "Sub42"
                // repeat under each top folder.
                const std::string folder = top + "/" + std::to_string(f);
                big.folder(top, folder, "Sub" + std::to_string(f));
                for (int i = 0; i < kFilesPerFolder; ++i)
                    big.file(folder, folder + "/" + std::to_string(i),
                             "IMG_" + std::to_string(i) + ".JPG", "");
            }
        }
        sim.backend->add_device(std::move(big));

        std::string data(kFileBytes, '\0');
        // Marks one byte in each 4096-byte page with the page number cut to a char, so the pattern
        // repeats after 256 pages (1 MiB).
        for (std::size_t i = 0; i < data.size(); i += 4096)
            data[i] = static_cast<char>(i / 4096);
        pd::sim::DeviceFixture one;
        one.id = "\\\\?\\usb#vid_18d1&pid_4ee1#BENCH#{x}";
        one.storage("s1", "Internal");
        one.file("s1", "video", "VID.MP4", data);
        sim.backend->add_device(std::move(one));
        sim.start();
        big_phone = std::move(*sim.provider->open_device(testing::kSimAndroidId));
        // Must repeat the id given to the fixture above, character for character.
        file_phone =
            std::move(*sim.provider->open_device("\\\\?\\usb#vid_18d1&pid_4ee1#BENCH#{x}"));

        const auto root = tmp.path() / "phone";
        std::filesystem::create_directories(root);
        disk_file = root / "VID.MP4";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the mock provider is pointed at the folder.
        std::ofstream(disk_file, std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
        MockConfig config;
        config.root = root;
        // Same size as the buffer in BM_DiskRead64K, so that the pair differs in the provider and
        // not in the chunk.
        config.chunk_size = 65536;
        mock = make_mock_provider(config);
        mock_session = std::move(*mock->open_device(mock->state()->info.id));
    }
};

// Built on the first call and shared from then on, including when the library calls a benchmark
// function again with more iterations.
World& world() {
    static World w;
    return w;
}

void BM_ListItems(benchmark::State& state) {
    auto& s = *world().big_phone;
    for (auto _ : state) {
        std::uint64_t n = 0;
        auto r = s.list_items(make_cancel_flag(), [&](ListEvent) {
            ++n;
            return false;
        });
        // items must be 100,000, so the folders are not part of it. SkipWithError does not leave
        // the body; it makes the loop end after this pass.
        if (!r || r->items != kFolders * kFilesPerFolder)
            state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

// The same objects walked straight through the backend: enumerate and read the properties of
// each, as the listing job does, without the worker thread and the channel.
void BM_ListBackendFloor(benchmark::State& state) {
    auto backend = world().sim.backend;
    auto device = std::move(*backend->create_device());
    (void)device->open(testing::kSimAndroidId, pd::ClientInfo{});
    auto content = std::move(*device->content());
    auto props = std::move(*content->properties());
    const auto keys = item_key_set();
    for (auto _ : state) {
        // Used as a stack, so the walk goes depth first; the order does not matter to a count.
        std::vector<std::string> queue{"s1"};
        std::uint64_t files = 0;
        while (!queue.empty()) {
            // Moved out before pop_back(), which destroys the element; a reference would dangle.
            const std::string parent = std::move(queue.back());
            queue.pop_back();
            auto e = std::move(*content->enum_objects(parent));
            while (true) {
                // A sub-folder's 50 files fit in one batch, while a top folder's 100 sub-folders
                // take two, 64 and 36.
                auto batch = e->next(64);
                for (const auto& id : batch->ids) {
                    auto v = props->get_values(id, keys);
                    if (v->get_guid(pd::PropertyKey::ContentType) == pd::content_type::folder)
                        queue.push_back(id);
                    else
                        ++files;
                }
                // The empty check also ends the loop if a batch claims more but brings nothing.
                if (!batch->more || batch->ids.empty())
                    break;
            }
        }
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

void BM_ReadFileWpd(benchmark::State& state) {
    auto& s = *world().file_phone;
    for (auto _ : state) {
        CountingSink sink;
        if (!s.read_file("video", sink, make_cancel_flag(), {}))
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}

void BM_ReadFileMock64K(benchmark::State& state) {
    auto& s = *world().mock_session;
    for (auto _ : state) {
        CountingSink sink;
        if (!s.read_file("VID.MP4", sink, make_cancel_flag(), {}))
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}

// The buffer is allocated once, outside the timing, while open and close are timed with the reads.
// Nothing drops the page cache between iterations, so the bytes may come from memory.
void disk_read(benchmark::State& state, std::size_t chunk) {
    const auto path = world().disk_file;
    std::vector<std::uint8_t> buf(chunk);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        CountingSink sink;
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0)
            (void)sink.write_all({buf.data(), static_cast<std::size_t>(n)});
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}
void BM_DiskRead4M(benchmark::State& state) {
    // 4 MiB, so 32 full reads for the 128 MiB file, against 2,048 at 64 KiB.
    disk_read(state, 4u << 20);
}
void BM_DiskRead64K(benchmark::State& state) {
    disk_read(state, 65536);
}

// Wall time is needed because a worker thread's CPU time is not counted in the calling thread's.
// UseRealTime also appends "/real_time" to the benchmark's name, which the pairs in main() rely
// on.
BENCHMARK(BM_ListItems)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListBackendFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileWpd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiskRead4M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileMock64K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiskRead64K)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qvx::device

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Each entry is a label, the measured benchmark and its baseline. The names must match the
    // registered ones exactly, suffix included, so renaming a benchmark means changing it here
    // too.
    qvx::bench::RatioReporter reporter({
        {"list_items / backend walk", "BM_ListItems/real_time", "BM_ListBackendFloor/real_time"},
        {"read_file 4 MiB chunks / disk read", "BM_ReadFileWpd/real_time",
         "BM_DiskRead4M/real_time"},
        {"mock read_file 64 KiB chunks / disk read", "BM_ReadFileMock64K/real_time",
         "BM_DiskRead64K/real_time"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
