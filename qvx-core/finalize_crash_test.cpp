// Finalising cut at any point loses no photo and writes each line of the log once: a child
// process finalises a copy-mode run and is killed (SIGKILL) right before its K-th write (each
// file operation, each entry of its record, the log's append, the record's removal), for every K.
// Afterwards every photo is still outside the copy folder (as its original or as its promoted
// copy), and the next opening of the folder, which no longer has the run's session, finishes it
// from the record alone as one uninterrupted finalise ends: every photo once, under its new
// name, no temporary and no "_dup" left, the log's lines those of one finalise. A stop asked
// between two files (the process ending in order) is finished the same way.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <set>

#include "platform/testing/child_run.hpp"
#include "qvx-core/finalize.hpp"
#include "qvx-core/finalize_record.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

using testing_support::NoStamp;
using testing_support::TempDir;
using testing_support::tree_of;
using testing_support::write_file;
using Files = std::map<std::string, std::string>;

const Files kStart = {
    {"a.jpg", "A"},
    {"renamed/2024/07/x1.jpg", "A"},
    // A chain: b's new name is c's old name.
    {"b.jpg", "B"},
    {"renamed/c.jpg", "B"},
    {"c.jpg", "C"},
    {"renamed/d.jpg", "C"},
    // A name taken by a file outside the run.
    {"f.jpg", "F"},
    {"renamed/taken.jpg", "F"},
    {"taken.jpg", "T"},
    // A converted HEIC whose original goes, and one whose original is kept.
    {"h.HEIC", "H"},
    {"renamed/h1.jpg", "jpeg:H"},
    {"k.HEIC", "K"},
    {"renamed/k1.jpg", "jpeg:K"},
    {"m.MOV", "M"},
    // Two names exchanged.
    {"s.jpg", "S"},
    {"renamed/t.jpg", "S"},
    {"t.jpg", "U"},
    {"renamed/s.jpg", "U"},
};
const std::vector<RenamePair> kPairs = {
    {"a.jpg", "2024/07/x1.jpg"}, {"b.jpg", "c.jpg"},   {"c.jpg", "d.jpg"}, {"f.jpg", "taken.jpg"},
    {"h.HEIC", "h1.jpg"},        {"k.HEIC", "k1.jpg"}, {"s.jpg", "t.jpg"}, {"t.jpg", "s.jpg"}};
constexpr const char* kLog = "_rename_log.csv";

// Counts the writes of a finalise (file operations, the log's append, record entries) and
// kills the process before the `kill_at`-th.
struct WriteCounter {
    int kill_at = 0;
    int count = 0;
    void operator()() {
        if (++count == kill_at)
            ::raise(SIGKILL);
    }
};

int run_finalize(const std::filesystem::path& folder, int kill_at, FinalizeResult* out = nullptr) {
    NoStamp stamp;
    WriteCounter writes{kill_at};
    const FinalizeResult result = finalize_copy(
        folder, kPairs, {"m.MOV"}, folder / kLog, {"k.HEIC"}, true, stamp,
        [&](std::string_view) { writes(); }, {}, [&] { writes(); });
    if (out)
        *out = result;
    return writes.count;
}

int resume_finalize(const std::filesystem::path& folder, int kill_at,
                    std::optional<FinalizeResult>* out = nullptr) {
    NoStamp stamp;
    WriteCounter writes{kill_at};
    auto result = complete_interrupted_finalize(
        folder, stamp, [&](std::string_view) { writes(); }, {}, [&] { writes(); });
    if (out)
        *out = std::move(result);
    return writes.count;
}

// The log's lines, each as often as it is there.
std::multiset<std::string> log_lines(const std::filesystem::path& folder) {
    std::multiset<std::string> out;
    std::string text = testing_support::read_file(folder / kLog);
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.insert(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "a line cut short";
    return out;
}

void make_start(const std::filesystem::path& folder) {
    for (const auto& [name, content] : kStart)
        write_file(folder / name, content);
}

std::multiset<std::string> names_of(const std::vector<Issue>& errors) {
    std::multiset<std::string> out;
    for (const Issue& issue : errors)
        out.insert(issue.name);
    return out;
}

// The folder once the whole finalise is done.
const Files kFinished = {{"2024/07/x1.jpg", "A"},
                         {"c.jpg", "B"},
                         {"d.jpg", "C"},
                         {"f.jpg", "F"},
                         {"renamed/taken.jpg", "F"},
                         {"taken.jpg", "T"},
                         {"h1.jpg", "jpeg:H"},
                         {"k1.jpg", "jpeg:K"},
                         {"k1.heic", "K"},
                         {"_livephoto_originals/m.MOV", "M"},
                         {"t.jpg", "S"},
                         {"s.jpg", "U"}};

Files files_of(const std::filesystem::path& folder) {
    Files out = tree_of(folder);
    out.erase(kLog);
    return out;
}

// Every photo can still be found outside the copy folder, as itself or as its converted copy.
void expect_nothing_stranded(const Files& files) {
    std::set<std::string> outside;
    for (const auto& [name, content] : files)
        if (!name.starts_with("renamed/"))
            outside.insert(content.starts_with("jpeg:") ? content.substr(5) : content);
    for (const char* photo : {"A", "B", "C", "F", "H", "K", "M", "T", "S", "U"})
        EXPECT_TRUE(outside.contains(photo)) << photo << " only in the copy folder or lost";
}

// What one uninterrupted finalise of the start folder leaves.
struct Whole {
    int writes = 0;
    FinalizeResult result;
    std::multiset<std::string> lines;
};

const Whole& whole_run() {
    static const Whole whole = [] {
        Whole w;
        TempDir dir;
        make_start(dir.path());
        w.writes = run_finalize(dir.path(), 0, &w.result);
        EXPECT_EQ(files_of(dir.path()), kFinished);
        w.lines = log_lines(dir.path());
        return w;
    }();
    return whole;
}

// The folder once the next opening finished the finalise, against one uninterrupted finalise.
void expect_as_one_finalise(const std::filesystem::path& folder, const FinalizeResult& completed) {
    const Whole& whole = whole_run();
    const Files after = files_of(folder);
    EXPECT_EQ(after, kFinished);
    for (const auto& [name, content] : after) {
        EXPECT_EQ(name.find("_dup"), std::string::npos) << name;
        EXPECT_EQ(name.find(".tmp_rename_"), std::string::npos) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / std::string(kFinalizeRecordName)));
    EXPECT_EQ(log_lines(folder), whole.lines);
    // The counts are those of the whole finalise, what the cut part finished included, and only
    // what really failed is an error.
    EXPECT_EQ(names_of(completed.errors), names_of(whole.result.errors));
    if (names_of(completed.errors) != names_of(whole.result.errors))
        for (const Issue& issue : completed.errors)
            ADD_FAILURE() << issue_message(issue, true);
    EXPECT_EQ(completed.deleted_originals, whole.result.deleted_originals);
    EXPECT_EQ(completed.promoted, whole.result.promoted);
    EXPECT_EQ(completed.moved, whole.result.moved);
}

TEST(FinalizeCrash, KilledBeforeEveryWriteIsFinishedByTheNextOpeningAsOneFinalise) {
    const Whole& whole = whole_run();
    ASSERT_GT(whole.writes, 20);
    EXPECT_EQ(whole.lines.size(), 15u);
    for (int kill_at = 1; kill_at <= whole.writes; ++kill_at) {
        SCOPED_TRACE("kill before write " + std::to_string(kill_at) + " of " +
                     std::to_string(whole.writes));
        TempDir dir;
        make_start(dir.path());
        ASSERT_TRUE(testing_support::run_in_child([&](int) {
                        run_finalize(dir.path(), kill_at);
                    }).killed());
        expect_nothing_stranded(files_of(dir.path()));

        // The opening that finishes it is killed too, at one of its own writes; the next one
        // finishes it.
        const int resume_kill = 1 + kill_at % 4;
        const auto cut =
            testing_support::run_in_child([&](int) { resume_finalize(dir.path(), resume_kill); });
        ASSERT_TRUE(cut.killed() || cut.status == 0);
        expect_nothing_stranded(files_of(dir.path()));

        // The next opening of the folder: the session is gone with the process.
        std::optional<FinalizeResult> completed;
        resume_finalize(dir.path(), 0, &completed);
        recover_interrupted_renames(dir.path());
        if (cut.killed()) {
            // The record is written before the first file operation.
            ASSERT_TRUE(completed.has_value());
            expect_as_one_finalise(dir.path(), *completed);
        } else {
            EXPECT_FALSE(completed.has_value());
            EXPECT_EQ(files_of(dir.path()), kFinished);
            EXPECT_EQ(log_lines(dir.path()), whole.lines);
        }
        NoStamp stamp;
        EXPECT_FALSE(complete_interrupted_finalize(dir.path(), stamp).has_value());
    }
}

TEST(FinalizeCrash, ARecordRemovedByHandAfterAKillLeavesNothingHidden) {
    const Whole& whole = whole_run();
    for (int kill_at = 1; kill_at <= whole.writes; ++kill_at) {
        SCOPED_TRACE("kill before write " + std::to_string(kill_at));
        TempDir dir;
        make_start(dir.path());
        ASSERT_TRUE(testing_support::run_in_child([&](int) {
                        run_finalize(dir.path(), kill_at);
                    }).killed());
        std::filesystem::remove(dir.path() / std::string(kFinalizeRecordName));
        NoStamp stamp;
        EXPECT_FALSE(complete_interrupted_finalize(dir.path(), stamp).has_value());
        recover_interrupted_renames(dir.path());
        const Files after = files_of(dir.path());
        expect_nothing_stranded(after);
        for (const auto& [name, content] : after)
            EXPECT_EQ(name.find(".tmp_rename_"), std::string::npos) << name;
    }
}

TEST(FinalizeCrash, StoppedBeforeEveryOperationIsFinishedByTheNextOpening) {
    const Whole& whole = whole_run();
    for (int stop_at = 0; stop_at <= whole.writes; ++stop_at) {
        SCOPED_TRACE("stop after write " + std::to_string(stop_at) + " of " +
                     std::to_string(whole.writes));
        TempDir dir;
        make_start(dir.path());
        NoStamp stamp;
        WriteCounter writes;
        const FinalizeResult stopped = finalize_copy(
            dir.path(), kPairs, {"m.MOV"}, dir.path() / kLog, {"k.HEIC"}, true, stamp,
            [&](std::string_view) { writes(); }, [&] { return writes.count >= stop_at; },
            [&] { writes(); });
        expect_nothing_stranded(files_of(dir.path()));
        if (stop_at == 0) {
            // Stopped while the copies were checked: nothing moved yet, but the record is
            // already there, so the next opening finishes the run as one whole run ends.
            EXPECT_TRUE(stopped.stopped);
            EXPECT_TRUE(stopped.finishes_at_next_open);
            Files before = files_of(dir.path());
            EXPECT_EQ(before.erase(std::string(kFinalizeRecordName)), 1u);
            EXPECT_EQ(before, kStart);
        }
        if (stopped.stopped) {
            // What the stopped part did is in the log already.
            std::size_t logged = 0;
            for (const std::string& line : log_lines(dir.path()))
                logged += whole.lines.contains(line) ? 1 : 0;
            EXPECT_EQ(logged, log_lines(dir.path()).size());
        }
        const auto completed = complete_interrupted_finalize(dir.path(), stamp);
        EXPECT_EQ(completed.has_value(), stopped.stopped);
        recover_interrupted_renames(dir.path());
        if (completed)
            expect_as_one_finalise(dir.path(), *completed);
        else
            EXPECT_EQ(log_lines(dir.path()), whole.lines);
        EXPECT_EQ(files_of(dir.path()), kFinished);
    }
}

}  // namespace
}  // namespace qvx
