/*
 * Checks the capacity readings first on the real machine, where just lower bounds can be asserted,
 * then on small made-up system trees whose answers are exact. Each table row is written below a
 * temporary root of its own, read through `available_memory_in` and compared to the byte. The rows
 * share one meminfo, so a result below 8192 MiB can come only from a control group's files.
 */
#include "platform/capacity.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/temp_dir.hpp"

namespace qvx::capacity {
namespace {

TEST(Capacity, TellsTheCoresAndTheMemoryOfThisMachine) {
    EXPECT_GE(usable_cores(), 1u);
    const auto memory = available_memory();
    ASSERT_TRUE(memory.has_value());  // every Linux since 3.14 tells it
    EXPECT_GT(*memory, 0u);
}

// A system tree below a temporary folder: /proc/meminfo, /proc/self/cgroup and cgroup files.
class FakeRoot {
  public:
    void put(const std::string& relative, const std::string& text) {
        // `relative` must not start with a slash: joining an absolute path would drop the
        // temporary folder and write to the real system tree.
        const auto p = dir_.path() / relative;
        std::filesystem::create_directories(p.parent_path());
        // The unnamed stream closes at the end of this statement, so the text is on file before
        // the code under test reads it.
        std::ofstream(p) << text;
    }
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    qvx::testing_support::TempDir dir_;
};

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(Capacity, MemoryIsTheLowerOfTheSystemAndEachControlGroupAboveTheProcess) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::uint64_t> expected;
    };
    const std::string meminfo = "MemTotal: 16000000 kB\nMemAvailable: 8388608 kB\n";  // 8 GiB
    // Worked numbers: in the second row the group holds 300 - 100 = 200 MiB beyond droppable
    // cache, so 1024 - 200 = 824 MiB remain; in the v1 row 1048 - 48 = 1000 are held and 2048 -
    // 1000 = 1048 remain. A usage or stat file that a row leaves out counts as 0, and a group
    // without a limit file sets no bound. The path with ".." falls back to the top group, which
    // has no limit here.
    const Case cases[] = {
        {"no control group: the system's", {{"proc/self/cgroup", "0::/user.slice\n"}}, 8192 * kMiB},
        {"v2 limit below the system's, less what the group holds beyond droppable cache",
         {{"proc/self/cgroup", "0::/app.slice/qvx\n"},
          {"sys/fs/cgroup/app.slice/qvx/memory.max", std::to_string(1024 * kMiB) + "\n"},
          {"sys/fs/cgroup/app.slice/qvx/memory.current", std::to_string(300 * kMiB) + "\n"},
          {"sys/fs/cgroup/app.slice/qvx/memory.stat",
           "anon 1\ninactive_file " + std::to_string(100 * kMiB) + "\n"}},
         824 * kMiB},
        {"v2 unlimited group under a limited parent",
         {{"proc/self/cgroup", "0::/app.slice/qvx\n"},
          {"sys/fs/cgroup/app.slice/qvx/memory.max", "max\n"},
          {"sys/fs/cgroup/app.slice/memory.max", std::to_string(512 * kMiB) + "\n"},
          {"sys/fs/cgroup/app.slice/memory.current", "0\n"}},
         512 * kMiB},
        {"v2 in a container: the group's own files at the top",
         {{"proc/self/cgroup", "0::/\n"},
          {"sys/fs/cgroup/memory.max", std::to_string(256 * kMiB) + "\n"},
          {"sys/fs/cgroup/memory.current", std::to_string(56 * kMiB) + "\n"}},
         200 * kMiB},
        {"v1 memory controller",
         {{"proc/self/cgroup", "12:cpu,cpuacct:/x\n7:memory:/docker/abc\n"},
          {"sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes",
           std::to_string(2048 * kMiB) + "\n"},
          {"sys/fs/cgroup/memory/docker/abc/memory.usage_in_bytes",
           std::to_string(1048 * kMiB) + "\n"},
          {"sys/fs/cgroup/memory/docker/abc/memory.stat",
           "cache 5\ntotal_inactive_file " + std::to_string(48 * kMiB) + "\n"}},
         1048 * kMiB},
        {"v1 unlimited (the kernel's huge number): the system's",
         {{"proc/self/cgroup", "7:memory:/\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/memory.usage_in_bytes", "100\n"}},
         8192 * kMiB},
        {"a group that holds more than its limit leaves nothing",
         {{"proc/self/cgroup", "0::/a\n"},
          {"sys/fs/cgroup/a/memory.max", "100\n"},
          {"sys/fs/cgroup/a/memory.current", "200\n"}},
         0},
        {"a path leading up and out is not followed",
         {{"proc/self/cgroup", "0::/../../etc\n"}},
         8192 * kMiB},
    };
    for (const Case& c : cases) {
        // A new root for each row, since a limit file left by an earlier row would lower the
        // result of a later one.
        FakeRoot root;
        root.put("proc/meminfo", meminfo);
        for (const auto& [file, text] : c.files)
            root.put(file, text);
        EXPECT_EQ(available_memory_in(root.path()), c.expected) << c.name;
    }
    FakeRoot bare;
    // An empty tree must give an absent value, not 0, which would mean that no memory is left.
    EXPECT_EQ(available_memory_in(bare.path()), std::nullopt) << "no MemAvailable";
}

}  // namespace
}  // namespace qvx::capacity
