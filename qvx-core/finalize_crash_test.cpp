// Finalising killed at any point loses no photo: a child process finalises a copy-mode run and
// is killed (SIGKILL) right before its K-th file operation, for every K. Afterwards every photo
// is still outside the copy folder (as its original or as its promoted copy), and the next
// opening of the folder, which no longer has the run's session, finishes it: every photo once,
// under its new name, no temporary and no "_dup" left. A stop asked between two files (the
// process ending in order), from the checking of the copies on, leaves the folder as such a kill
// does, and is finished the same way.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

int run_finalize(const std::filesystem::path& folder, int kill_at, FinalizeResult* out = nullptr) {
    NoStamp stamp;
    int count = 0;
    const FinalizeResult result = finalize_copy(folder, kPairs, {"m.MOV"}, folder / kLog,
                                                {"k.HEIC"}, true, stamp, [&](std::string_view) {
                                                    if (++count == kill_at)
                                                        ::raise(SIGKILL);
                                                });
    if (out)
        *out = result;
    return count;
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

TEST(FinalizeCrash, KilledBeforeEveryOperationStrandsNoPhoto) {
    const Files& finished = kFinished;
    int total = 0;
    FinalizeResult whole;
    {
        TempDir dir;
        for (const auto& [name, content] : kStart)
            write_file(dir.path() / name, content);
        total = run_finalize(dir.path(), 0, &whole);
        EXPECT_EQ(files_of(dir.path()), finished);
    }
    ASSERT_GT(total, 8);
    for (int kill_at = 1; kill_at <= total; ++kill_at) {
        SCOPED_TRACE("kill before operation " + std::to_string(kill_at) + " of " +
                     std::to_string(total));
        TempDir dir;
        for (const auto& [name, content] : kStart)
            write_file(dir.path() / name, content);
        ASSERT_TRUE(testing_support::run_in_child([&](int) {
                        run_finalize(dir.path(), kill_at);
                    }).killed());
        expect_nothing_stranded(files_of(dir.path()));

        // The next opening of the folder: the session is gone with the process.
        NoStamp stamp;
        const auto completed = complete_interrupted_finalize(dir.path(), stamp);
        recover_interrupted_renames(dir.path());
        // The record is written before the first file operation.
        ASSERT_TRUE(completed.has_value());
        Files after = files_of(dir.path());
        expect_nothing_stranded(after);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / std::string(kFinalizeRecordName)));
        EXPECT_FALSE(complete_interrupted_finalize(dir.path(), stamp).has_value());
        std::map<std::string, int> outside;
        for (const auto& [name, content] : after) {
            EXPECT_EQ(name.find("_dup"), std::string::npos) << name;
            EXPECT_EQ(name.find(".tmp_rename_"), std::string::npos) << name;
            if (!name.starts_with("renamed/"))
                ++outside[content];
        }
        for (const auto& [content, count] : outside)
            EXPECT_EQ(count, 1) << content << " twice outside the copy folder";
        // A converted original is not byte-checked against its JPEG, so one whose promotion
        // was interrupted stays beside it rather than going on a guess.
        const bool heic_stays = after.contains("h.HEIC");
        if (heic_stays) {
            EXPECT_EQ(after["h.HEIC"], "H");
            after.erase("h.HEIC");
        }
        EXPECT_EQ(after, finished);
        // The counts are those of the whole finalise, what the killed run finished included,
        // and only what really failed is an error.
        auto expected_errors = names_of(whole.errors);
        if (heic_stays)
            expected_errors.insert("h.HEIC");
        EXPECT_EQ(names_of(completed->errors), expected_errors);
        if (names_of(completed->errors) != expected_errors)
            for (const Issue& issue : completed->errors)
                ADD_FAILURE() << issue_message(issue, true);
        EXPECT_EQ(completed->deleted_originals, whole.deleted_originals - (heic_stays ? 1 : 0));
        EXPECT_EQ(completed->promoted, whole.promoted);
        EXPECT_EQ(completed->moved, whole.moved);
    }
}

TEST(FinalizeCrash, StoppedBeforeEveryOperationIsFinishedByTheNextOpening) {
    int total = 0;
    {
        TempDir dir;
        for (const auto& [name, content] : kStart)
            write_file(dir.path() / name, content);
        total = run_finalize(dir.path(), 0);
    }
    for (int stop_at = 0; stop_at <= total; ++stop_at) {
        SCOPED_TRACE("stop after operation " + std::to_string(stop_at) + " of " +
                     std::to_string(total));
        TempDir dir;
        for (const auto& [name, content] : kStart)
            write_file(dir.path() / name, content);
        NoStamp stamp;
        int count = 0;
        const FinalizeResult stopped = finalize_copy(
            dir.path(), kPairs, {"m.MOV"}, dir.path() / kLog, {"k.HEIC"}, true, stamp,
            [&](std::string_view) { ++count; }, [&] { return count >= stop_at; });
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
        const auto completed = complete_interrupted_finalize(dir.path(), stamp);
        EXPECT_EQ(completed.has_value(), stopped.stopped);
        recover_interrupted_renames(dir.path());
        Files after = files_of(dir.path());
        // Converted originals are never deleted on a guess; one whose JPEG had not moved yet
        // is checked as usual.
        if (stop_at != 0 && after.contains("h.HEIC"))
            after.erase("h.HEIC");
        EXPECT_EQ(after, kFinished);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / std::string(kFinalizeRecordName)));
    }
}

}  // namespace
}  // namespace qvx
