// An undo stopped by the process ending, before any of its files: it leaves the folder as a kill
// there would (its record stays and says it is unfinished, no file of it is reported as a
// fault), and the next opening of the folder finishes it: every name holds its bytes from before
// the run again, and no temporary or record is left.
#include <gtest/gtest.h>

#include "qvx-core/apply.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/testing/folder_fixture.hpp"
#include "qvx-core/undo.hpp"
#include "qvx-core/undo_record.hpp"

namespace qvx {
namespace {

using testing_support::FakeStamp;
using testing_support::TempDir;
using testing_support::tree_of;
using testing_support::write_file;

const std::vector<RenamePair> kRenames = {{"a.jpg", "2024/01/20240101_120000.jpg"},
                                          {"b.jpg", "c.jpg"},  // a chain
                                          {"c.jpg", "d.jpg"},
                                          {"s1.jpg", "s2.jpg"},  // a swap
                                          {"s2.jpg", "s1.jpg"},
                                          {"t1.jpg", "t2.jpg"},  // a cycle of three
                                          {"t2.jpg", "t3.jpg"},
                                          {"t3.jpg", "t1.jpg"}};

std::map<std::string, std::string> before_the_run() {
    std::map<std::string, std::string> files;
    for (const auto& pair : kRenames)
        files[pair.old_name] = "photo " + pair.old_name;
    files["IMG_1.MOV"] = "photo IMG_1.MOV";
    return files;
}

std::map<std::string, std::string> files_of(const std::filesystem::path& folder) {
    auto files = tree_of(folder);
    files.erase("_rename_log.csv");
    return files;
}

TEST(UndoStop, AStopBeforeAnyFileIsFinishedByTheNextOpening) {
    int total = 0;
    int stopped_runs = 0;
    for (int stop_at = 0; stop_at == 0 || stop_at <= total; ++stop_at) {
        SCOPED_TRACE("stop after operation " + std::to_string(stop_at));
        TempDir dir;
        for (const auto& [name, content] : before_the_run())
            write_file(dir.path() / name, content);
        FakeStamp stamp;
        ScanResult lists;
        lists.renames = kRenames;
        lists.junk = {"IMG_1.MOV"};
        ApplyOptions options;
        options.english = true;
        const ApplyReport report = apply_plan(dir.path(), lists, options, ApplyServices{stamp});
        ASSERT_TRUE(report.errors.empty());

        int count = 0;
        const auto done = undo_last_run(
            dir.path(), report, true, stamp, [&](std::string_view) { ++count; },
            [&] { return stop_at > 0 && count >= stop_at; });
        ASSERT_TRUE(done.has_value());
        if (stop_at == 0) {  // a whole undo, to count its operations
            total = count;
            EXPECT_FALSE(done->unfinished);
            EXPECT_EQ(files_of(dir.path()), before_the_run());
            continue;
        }
        for (const Issue& issue : done->errors)
            ADD_FAILURE() << issue_message(issue, true);
        const bool stopped = done->unfinished;
        stopped_runs += stopped;
        EXPECT_EQ(std::filesystem::exists(dir.path() / std::string(kUndoRecordName)), stopped);

        const auto completed = complete_interrupted_undo(dir.path(), stamp);
        EXPECT_EQ(completed.has_value(), stopped);
        if (completed) {
            EXPECT_FALSE(completed->unfinished);
            for (const Issue& issue : completed->errors)
                ADD_FAILURE() << issue_message(issue, true);
        }
        recover_interrupted_renames(dir.path());
        auto after = files_of(dir.path());
        EXPECT_EQ(after, before_the_run());
        EXPECT_FALSE(std::filesystem::exists(dir.path() / std::string(kUndoRecordName)));
    }
    EXPECT_GT(total, 8);
    EXPECT_GT(stopped_runs, total / 2);
}

}  // namespace
}  // namespace qvx
