// An undo killed at any step is finished by names alone: photos whose bytes are all the same
// (copies of one shot) in a rotation, and photos edited between the kill and the next opening
// (bytes appended in place, or the file replaced by a sync tool), each come back under its own
// old name, with no "_dupN" and no temporary left. A child process undoes the run and is killed
// (SIGKILL) right before its K-th step, for every K; the test knows each photo by its inode
// number on the test's own disk, which the undo never looks at.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <set>

#include <fmt/format.h>

#include "platform/testing/child_run.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/testing/folder_fixture.hpp"
#include "qvx-core/undo.hpp"
#include "qvx-core/undo_record.hpp"

namespace qvx {
namespace {

using testing_support::DiskStamp;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::tree_of;
using testing_support::write_file;

// A rotation of eight, a chain of three and a swap.
std::vector<RenamePair> renames() {
    std::vector<RenamePair> out;
    for (int i = 0; i < 8; ++i)
        out.push_back({fmt::format("r{}.jpg", i), fmt::format("r{}.jpg", (i + 1) % 8)});
    out.push_back({"c0.jpg", "c1.jpg"});
    out.push_back({"c1.jpg", "c2.jpg"});
    out.push_back({"c2.jpg", "c3.jpg"});
    out.push_back({"s0.jpg", "s1.jpg"});
    out.push_back({"s1.jpg", "s0.jpg"});
    return out;
}

std::uint64_t inode(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::map<std::string, std::uint64_t> inodes(const std::filesystem::path& folder) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& [name, content] : tree_of(folder))
        if (name != "_rename_log.csv")
            out[name] = inode(folder / name);
    return out;
}

ApplyReport apply_renames(const std::filesystem::path& folder) {
    DiskStamp stamp;
    ScanResult lists;
    lists.renames = renames();
    const ApplyReport report =
        apply_plan(folder, lists, ApplyOptions{}, ApplyServices{stamp, nullptr, {}});
    EXPECT_TRUE(report.errors.empty());
    return report;
}

// Undoes the run in a child killed before its `kill_at`-th step; false when it ran through.
bool killed_undo(const std::filesystem::path& folder, const ApplyReport& report, int kill_at) {
    return testing_support::run_in_child([&](int) {
               DiskStamp stamp;
               int count = 0;
               (void)undo_last_run(folder, report, true, stamp, [&](std::string_view) {
                   if (++count == kill_at)
                       ::raise(SIGKILL);
               });
           })
        .killed();
}

// What the next opening does: the undo finished, then the leftovers of an apply given back.
std::optional<UndoResult> open_again(const std::filesystem::path& folder) {
    DiskStamp stamp;
    auto finished = complete_interrupted_undo(folder, stamp);
    recover_interrupted_renames(folder, {}, undo_temporaries_in(folder));
    return finished;
}

void expect_clean(const std::filesystem::path& folder) {
    for (const auto& [name, content] : tree_of(folder)) {
        EXPECT_EQ(name.find("_dup"), std::string::npos) << name;
        EXPECT_FALSE(name.starts_with(".tmp_rename_")) << name;
        EXPECT_FALSE(name.starts_with(".qvx-undo")) << name;
    }
}

TEST(UndoByName, IdenticalPhotosInARotationComeBackUnderTheirOwnNames) {
    int kill_points = 0;
    for (int kill_at = 2;; ++kill_at) {
        SCOPED_TRACE("kill before step " + std::to_string(kill_at));
        ASSERT_LT(kill_at, 40);
        TempDir dir;
        for (const RenamePair& pair : renames())
            write_file(dir.path() / pair.old_name, "the same shot");
        const auto before = inodes(dir.path());
        const ApplyReport report = apply_renames(dir.path());
        if (!killed_undo(dir.path(), report, kill_at))
            break;
        ++kill_points;
        const auto finished = open_again(dir.path());
        ASSERT_TRUE(finished.has_value());
        EXPECT_TRUE(finished->errors.empty()) << issue_message(finished->errors.front(), true);
        EXPECT_EQ(finished->renames_undone, renames().size());
        EXPECT_EQ(inodes(dir.path()), before);
        expect_clean(dir.path());
    }
    EXPECT_GT(kill_points, 10);
    RecordProperty("kill_points", kill_points);
}

// Between the kill and the next opening, one photo gets bytes appended in place and another is
// replaced by a new file under the same name (as a sync tool writes a photo's metadata).
TEST(UndoByName, EditedPhotosComeBackUnderTheirOwnNames) {
    for (int kill_at = 2;; ++kill_at) {
        SCOPED_TRACE("kill before step " + std::to_string(kill_at));
        ASSERT_LT(kill_at, 40);
        TempDir dir;
        std::map<std::string, std::string> expected;
        for (const RenamePair& pair : renames()) {
            expected[pair.old_name] = "photo " + pair.old_name;
            write_file(dir.path() / pair.old_name, expected[pair.old_name]);
        }
        const ApplyReport report = apply_renames(dir.path());
        if (!killed_undo(dir.path(), report, kill_at))
            break;
        int edits = 0;
        for (const auto& [name, content] : tree_of(dir.path())) {
            if (!content.starts_with("photo ") || edits == 2)
                continue;
            const std::string photo = content.substr(6);
            const auto path = dir.path() / name;
            if (edits++ == 0) {
                write_file(path, content + " rotated");  // rewritten in place
                expected[photo] += " rotated";
            } else {
                write_file(dir.path() / "sync.tmp", content + " tagged");
                std::filesystem::rename(dir.path() / "sync.tmp", path);  // replaced
                expected[photo] += " tagged";
            }
        }
        ASSERT_EQ(edits, 2);
        const auto finished = open_again(dir.path());
        ASSERT_TRUE(finished.has_value());
        EXPECT_TRUE(finished->errors.empty()) << issue_message(finished->errors.front(), true);
        EXPECT_EQ(finished->renames_undone, renames().size());
        auto files = tree_of(dir.path());
        files.erase("_rename_log.csv");
        EXPECT_EQ(files, expected);
        expect_clean(dir.path());
    }
}

// A record of an older form left by an undo a kill cut short (the first form, midway through a
// swap; the last text form, a rename under way): it is set aside and told as an older version's,
// nothing is moved by it, and a file under a temporary name gets its visible name back (its old
// one, which is free), never to be hidden again.
TEST(UndoByName, AnOlderRecordIsSetAsideAndNothingStaysHidden) {
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* record;
        Files before;
        Files after;
    };
    const Case cases[] = {
        {"qvx-undo 1\nerk\n0\nr6:s0.jpg6:s1.jpg\nr6:s1.jpg6:s0.jpg\nend\n",
         {{"s0.jpg", "photo s0"}, {".tmp_rename_s1.jpg", "photo s1"}},  // s0's file is back
         {{"s0.jpg", "photo s0"}, {"s1.jpg", "photo s1"}}},
        {"qvx-undo 4\nerk\n0\nu-\np2\nr5:a.jpg5:b.jpg -\nk5:b.jpg5:a.jpg r0\nend\n"
         "71d335cb23f27e64\n",
         {{"b.jpg", "photo a"}, {".tmp_rename_c.jpg", "photo c"}},
         {{"b.jpg", "photo a"}, {"c.jpg", "photo c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string_view(c.record).substr(0, 10));
        TempDir dir;
        for (const auto& [name, content] : c.before)
            write_file(dir.path() / name, content);
        write_file(dir.path() / std::string(kUndoRecordName), c.record);
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            const auto told = open_again(dir.path());
            if (opening == 1) {
                ASSERT_TRUE(told.has_value());
                ASSERT_EQ(told->errors.size(), 1u);
                EXPECT_EQ(told->renames_undone, 0u);
                const std::string message = issue_message(told->errors[0], true);
                for (const char* part :
                     {"older version", ".qvx-undo.aside", ".tmp_rename_", "_rename_log.csv"})
                    EXPECT_NE(message.find(part), std::string::npos) << part << ": " << message;
            } else {
                EXPECT_FALSE(told.has_value());
            }
            auto files = tree_of(dir.path());
            EXPECT_TRUE(files.erase(".qvx-undo.aside"));
            EXPECT_EQ(files, c.after);
        }
    }
}

// A cycle killed midway, then a file not of the run put at the one free name of its chain: how
// far the chain got cannot be told, so its files stay where they are and are told; the one under
// a temporary name, whose old and new names are both held, gets a visible name of its own.
TEST(UndoByName, AChainThatCannotBeToldLeavesNothingHiddenAndSaysSo) {
    TempDir dir;
    for (const char* name : {"t1.jpg", "t2.jpg", "t3.jpg"})
        write_file(dir.path() / name, std::string("photo ") + name);
    DiskStamp stamp;
    ScanResult lists;
    lists.renames = {{"t1.jpg", "t2.jpg"}, {"t2.jpg", "t3.jpg"}, {"t3.jpg", "t1.jpg"}};
    const ApplyReport report =
        apply_plan(dir.path(), lists, ApplyOptions{}, ApplyServices{stamp, nullptr, {}});
    ASSERT_TRUE(report.errors.empty());
    // Its record, the step aside, the chain's record, and its first step.
    ASSERT_TRUE(killed_undo(dir.path(), report, 5));
    ASSERT_TRUE(std::filesystem::exists(dir.path() / ".tmp_rename_t1.jpg"));
    std::string free_name;
    for (const char* name : {"t1.jpg", "t2.jpg", "t3.jpg"})
        if (!std::filesystem::exists(dir.path() / name))
            free_name = name;
    ASSERT_FALSE(free_name.empty());
    write_file(dir.path() / free_name, "not of the run");
    auto left = tree_of(dir.path());
    left.erase(std::string(kUndoRecordName));
    left.erase("_rename_log.csv");

    const auto finished = open_again(dir.path());
    ASSERT_TRUE(finished.has_value());
    EXPECT_FALSE(finished->unfinished);
    EXPECT_FALSE(finished->errors.empty());
    EXPECT_FALSE(open_again(dir.path()).has_value());
    auto files = tree_of(dir.path());
    files.erase("_rename_log.csv");
    std::multiset<std::string> contents, expected;
    for (const auto& [name, content] : files) {
        EXPECT_EQ(name.find(".tmp_rename_"), std::string::npos) << name;
        EXPECT_FALSE(name.starts_with(".qvx-undo")) << name;
        contents.insert(content);
    }
    for (const auto& [name, content] : left)
        expected.insert(content);
    EXPECT_EQ(contents, expected);
}

}  // namespace
}  // namespace qvx
