// Undo killed at any point loses no file, and the next opening of the folder finishes it: after
// an apply, a child process undoes it and is killed (SIGKILL) right before its K-th file
// operation, for every K; then the folder is opened again as the next start of the program
// would (the interrupted undo is finished from its record and the lines it logged, then the
// leftovers of an apply are given back). Afterwards every name holds the bytes it held before
// the run, without the mark, no temporary and no record remain, and the log names each file
// that went back exactly once. The run holds a chain, a swap, a cycle of three, a HEIC kept
// beside its JPEG, a companion set aside and a date folder. The mark lives on the disk (an
// extended attribute) as the real one does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/fs_fast.hpp"
#include "platform/testing/child_run.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/testing/folder_fixture.hpp"
#include "qvx-core/undo.hpp"
#include "qvx-core/undo_record.hpp"

namespace qvx {
namespace {

using testing_support::DiskStamp;
using testing_support::FakeConverter;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::tree_of;
using testing_support::write_file;

const std::vector<RenamePair> kRenames = {
    {"a.jpg", "2024/01/20240101_120000.jpg"},
    {"Viagem_20240302_113001.jpg", "Viagem_20230702_120000.jpg"},  // a chain
    {"IMG_0002.jpg", "Viagem_20240302_113001.jpg"},
    {"s1.jpg", "s2.jpg"},  // a swap
    {"s2.jpg", "s1.jpg"},
    {"t1.jpg", "t2.jpg"},  // a cycle of three
    {"t2.jpg", "t3.jpg"},
    {"t3.jpg", "t1.jpg"},
    {"IMG_1.HEIC", "20240101_120001.jpg"}};

std::map<std::string, std::string> before_the_run() {
    std::map<std::string, std::string> files;
    for (const auto& pair : kRenames)
        files[pair.old_name] = "photo " + pair.old_name;
    files["IMG_1.MOV"] = "photo IMG_1.MOV";
    return files;
}

ApplyReport apply_once(const std::filesystem::path& folder) {
    for (const auto& [name, content] : before_the_run())
        write_file(folder / name, content);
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

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

void expect_all_back(const std::filesystem::path& folder) {
    auto files = tree_of(folder);
    const std::string log = read_file(folder / "_rename_log.csv");
    files.erase("_rename_log.csv");
    EXPECT_EQ(files, before_the_run());
    DiskStamp stamp;
    for (const auto& [name, content] : files)
        EXPECT_FALSE(stamp.has_renamed_stamp(folder / name)) << name << " still marked";
    EXPECT_FALSE(std::filesystem::exists(folder / std::string(kUndoRecordName)));
    EXPECT_FALSE(std::filesystem::exists(folder / "2024"));
    for (const auto& pair : kRenames) {
        const std::string new_name =
            pair.old_name == "IMG_1.HEIC" ? "20240101_120001.heic" : pair.new_name;
        EXPECT_EQ(occurrences(log, log_line("undo-rename", new_name, pair.old_name)), 1u)
            << pair.old_name << "\n"
            << log;
    }
    EXPECT_EQ(occurrences(log, "undo-move,_livephoto_originals/IMG_1.MOV,IMG_1.MOV\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "undo-convert,20240101_120001.jpg,\n"), 1u) << log;
}

TEST(UndoCrash, TheNextOpeningFinishesAnUndoKilledBeforeAnyOperation) {
    int total = 0;
    {
        TempDir dir;
        const ApplyReport report = apply_once(dir.path());
        total = undo(dir.path(), report, 0);
        expect_all_back(dir.path());
    }
    ASSERT_GE(total, static_cast<int>(kRenames.size()));
    for (int kill_at = 1; kill_at <= total; ++kill_at) {
        SCOPED_TRACE("kill before operation " + std::to_string(kill_at) + " of " +
                     std::to_string(total));
        TempDir dir;
        const ApplyReport report = apply_once(dir.path());
        ASSERT_TRUE(testing_support::run_in_child([&](int) {
                        undo(dir.path(), report, kill_at);
                    }).killed());

        DiskStamp stamp;
        const auto finished = complete_interrupted_undo(dir.path(), stamp);
        const RecoveryReport recovery = recover_interrupted_renames(dir.path());
        ASSERT_TRUE(finished.has_value());
        EXPECT_TRUE(finished->errors.empty()) << issue_message(finished->errors.front(), true);
        // The whole undo is counted, what the killed one did included.
        EXPECT_EQ(finished->renames_undone, kRenames.size());
        EXPECT_EQ(finished->moved_back, 1u);
        EXPECT_EQ(recovery, RecoveryReport{});
        expect_all_back(dir.path());
        EXPECT_FALSE(complete_interrupted_undo(dir.path(), stamp).has_value());
    }
}

// The opening that finishes the undo may itself be killed: the one after it finishes.
TEST(UndoCrash, AnOpeningKilledWhileFinishingIsFinishedByTheNext) {
    const int first_kill = 4;  // inside the first phase, with files under temporary names
    int total = 0;
    {
        TempDir dir;
        const ApplyReport report = apply_once(dir.path());
        ASSERT_TRUE(testing_support::run_in_child([&](int) {
                        undo(dir.path(), report, first_kill);
                    }).killed());
        DiskStamp stamp;
        complete_interrupted_undo(dir.path(), stamp, [&](std::string_view) { ++total; });
        expect_all_back(dir.path());
    }
    ASSERT_GT(total, 1);
    for (int kill_at = 1; kill_at <= total; ++kill_at) {
        SCOPED_TRACE("opening killed before operation " + std::to_string(kill_at));
        TempDir dir;
        const ApplyReport report = apply_once(dir.path());
        ASSERT_TRUE(testing_support::run_in_child([&](int) {
                        undo(dir.path(), report, first_kill);
                    }).killed());
        ASSERT_TRUE(testing_support::run_in_child([&](int) {
                        DiskStamp stamp;
                        int count = 0;
                        complete_interrupted_undo(dir.path(), stamp, [&](std::string_view) {
                            if (++count == kill_at)
                                ::raise(SIGKILL);
                        });
                    }).killed());
        DiskStamp stamp;
        const auto finished = complete_interrupted_undo(dir.path(), stamp);
        recover_interrupted_renames(dir.path());
        ASSERT_TRUE(finished.has_value());
        EXPECT_TRUE(finished->errors.empty()) << issue_message(finished->errors.front(), true);
        EXPECT_EQ(finished->renames_undone, kRenames.size());
        expect_all_back(dir.path());
    }
}

}  // namespace
}  // namespace qvx
