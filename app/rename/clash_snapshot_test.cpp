#include "app/rename/clash_snapshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "platform/testing/temp_dir.hpp"

namespace qvx::folder_rename {
namespace {

using testing_support::TempDir;
using Pairs = std::vector<RenamePair>;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

std::vector<std::string> existing_names(const std::vector<RenameDuplicate>& dups) {
    std::vector<std::string> out;
    for (const auto& d : dups)
        out.push_back(d.existing);
    return out;
}

// The folders' status-change times are as recent as the test, so the snapshots are taken as if
// a little later (only `reusable` depends on that).
TEST(ClashSnapshot, ReusedOnlyWhileEveryTargetFolderIsUnchanged) {
    TempDir dir;
    const auto root = dir.path();
    touch(root / "a.jpg");
    touch(root / "b.jpg");
    touch(root / "taken.jpg");
    touch(root / "2024/07/x.jpg");
    const Pairs renames = {
        {"a.jpg", "taken.jpg"}, {"b.jpg", "2024/07/x.jpg"}, {"taken.jpg", "2025/01/t.jpg"}};
    const auto later = now_ns() + 10 * kFolderTimeGrainNs;
    // Old modification times, so that a change within the same clock tick still shows.
    const auto age = [&] {
        for (const auto* f : {"", "2024/07"})
            ASSERT_TRUE(
                fs::set_times(root / f, 1'000'000'000'000'000'000, 1'000'000'000'000'000'000));
    };
    age();

    // "taken.jpg" leaves, so only the dated name clashes.
    ClashSnapshot snap = find_clashes_with_snapshot(root, renames, later);
    ASSERT_TRUE(snap.reusable);
    EXPECT_EQ(existing_names(snap.duplicates), (std::vector<std::string>{"2024/07/x.jpg"}));
    ASSERT_EQ(snap.folders.size(), 3u);  // "", "2024/07", "2025/01" (absent)
    EXPECT_FALSE(snap.folders[2].second);

    // Nothing changed: the recorded answer is taken over (a marker shows which one came back).
    snap.duplicates[0].existing = "recorded";
    EXPECT_EQ(existing_names(current_clashes(snap, root, renames)),
              (std::vector<std::string>{"recorded"}));

    // Each change below makes the answer come from the disk again.
    struct Case {
        const char* what;
        std::function<void()> change;
        Pairs plan;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"another plan (taken.jpg stays)",
         [] {},
         {{"a.jpg", "taken.jpg"}, {"b.jpg", "2024/07/z.jpg"}},
         {"taken.jpg"}},
        {"a file appears in a dated folder",
         [&] { touch(root / "2024/07/y.jpg"); },
         renames,
         {"2024/07/x.jpg"}},
        {"a folder that was absent appears",
         [&] { touch(root / "2025/01/t.jpg"); },
         renames,
         {"2024/07/x.jpg", "2025/01/t.jpg"}},
        {"a clash goes away",
         [&] { std::filesystem::remove(root / "2024/07/x.jpg"); },
         renames,
         {"2025/01/t.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        age();
        snap = find_clashes_with_snapshot(root, renames, later);
        ASSERT_TRUE(snap.reusable);
        for (auto& d : snap.duplicates)
            d.existing = "recorded";
        c.change();
        EXPECT_EQ(existing_names(current_clashes(snap, root, c.plan)), c.expected);
    }
}

TEST(ClashSnapshot, AFolderChangedJustBeforeCannotVouchForItself) {
    TempDir dir;
    touch(dir.path() / "a.jpg");
    const Pairs renames = {{"a.jpg", "b.jpg"}};
    ClashSnapshot snap = find_clashes_with_snapshot(dir.path(), renames, now_ns());
    EXPECT_FALSE(snap.reusable);
    // Not reusable: a clash made in the same clock tick is still found.
    touch(dir.path() / "b.jpg");
    EXPECT_EQ(existing_names(current_clashes(snap, dir.path(), renames)),
              (std::vector<std::string>{"b.jpg"}));
    EXPECT_EQ(existing_names(current_clashes(std::nullopt, dir.path(), renames)),
              (std::vector<std::string>{"b.jpg"}));
}

}  // namespace
}  // namespace qvx::folder_rename
