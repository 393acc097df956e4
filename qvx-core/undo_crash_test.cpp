// Undo killed at any point loses no file and never strands one under its old name with the
// mark: after an apply, a child process undoes it and is killed (SIGKILL) right before its K-th
// file operation, for every K. The mark lives on the disk (an extended attribute) as the real
// one does. Afterwards every file is under its old name unmarked or its new name, no temporary
// remains, and nothing is doubled.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/fs_fast.hpp"
#include "platform/testing/child_run.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/testing/folder_fixture.hpp"
#include "qvx-core/undo.hpp"

namespace qvx {
namespace {

using testing_support::DiskStamp;
using testing_support::FakeConverter;
using testing_support::TempDir;
using testing_support::tree_of;
using testing_support::write_file;

const std::vector<RenamePair> kRenames = {{"a.jpg", "2024/01/20240101_120000.jpg"},
                                          {"s1.jpg", "s2.jpg"},  // a swap
                                          {"s2.jpg", "s1.jpg"},
                                          {"IMG_1.HEIC", "20240101_120001.jpg"}};

ApplyReport apply_once(const std::filesystem::path& folder) {
    for (const auto& pair : kRenames)
        write_file(folder / pair.old_name, "photo " + pair.old_name);
    write_file(folder / "IMG_1.MOV", "photo IMG_1.MOV");
    DiskStamp stamp;
    FakeConverter converter;
    ScanResult lists;
    lists.renames = kRenames;
    lists.junk = {"IMG_1.MOV"};
    ApplyOptions options;
    options.convert = {"IMG_1.HEIC"};
    options.english = true;
    const ApplyReport report =
        apply_plan(folder, lists, options, ApplyServices{stamp, &converter, {}});
    EXPECT_TRUE(report.errors.empty());
    return report;
}

int undo(const std::filesystem::path& folder, const ApplyReport& report, int kill_at) {
    DiskStamp stamp;
    int count = 0;
    undo_last_run(folder, report, true, stamp, [&](std::string_view) {
        if (++count == kill_at)
            ::raise(SIGKILL);
    });
    return count;
}

TEST(UndoCrash, KilledBeforeEveryOperationLeavesEachFileOnceAndNoMarkUnderAnOldName) {
    int total = 0;
    {
        TempDir dir;
        total = undo(dir.path(), apply_once(dir.path()), 0);
    }
    ASSERT_GE(total, 5);
    for (int kill_at = 1; kill_at <= total; ++kill_at) {
        SCOPED_TRACE("kill before operation " + std::to_string(kill_at));
        TempDir dir;
        const ApplyReport report = apply_once(dir.path());
        ASSERT_TRUE(testing_support::run_in_child([&](int) {
                        undo(dir.path(), report, kill_at);
                    }).killed());
        recover_interrupted_renames(dir.path());

        DiskStamp stamp;
        std::map<std::string, int> seen;
        for (const auto& [name, content] : tree_of(dir.path())) {
            if (name == "_rename_log.csv" || content.starts_with("jpeg:"))
                continue;
            EXPECT_EQ(name.find(".tmp_rename_"), std::string::npos) << name;
            ++seen[content];
            const std::string old_name = content.substr(6);
            if (name == old_name) {
                EXPECT_FALSE(stamp.has_renamed_stamp(dir.path() / name))
                    << name << " back under its old name but still marked";
            }
        }
        for (const auto& pair : kRenames)
            EXPECT_EQ(seen["photo " + pair.old_name], 1) << pair.old_name;
        EXPECT_EQ(seen["photo IMG_1.MOV"], 1);
    }
}

}  // namespace
}  // namespace qvx
