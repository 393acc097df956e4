// Undo killed at any point loses no file, and the next opening of the folder finishes it: after
// an apply, a child process undoes it and is killed (SIGKILL) right before its K-th file
// operation, for every K; then the folder is opened again as the next start of the program
// would (the interrupted undo is finished from its record and the names the folder holds, then
// the leftovers of an apply are given back). Afterwards every name holds the bytes it held before
// the run, without the mark, no temporary and no record remain, and the log names each file that
// went back exactly once. A kill before the undo's first record leaves the run as it was. The run
// holds a chain, a swap, a cycle of three, a HEIC kept beside its JPEG, a companion set aside and a
// date folder. The mark lives on the disk (an extended attribute) as the real one does.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "platform/fs_fast.hpp"
#include "platform/testing/child_run.hpp"
#include "platform/testing/fuse_volume.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/finalize.hpp"
#include "qvx-core/finalize_record.hpp"
#include "qvx-core/job_record.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/run_record.hpp"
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
    const auto done = undo_last_run(folder, report, true, stamp, [&](std::string_view) {
        if (++count == kill_at)
            ::raise(SIGKILL);
    });
    EXPECT_TRUE(done.has_value());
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
    RecordProperty("kill_points", total);
    for (int kill_at = 1; kill_at <= total; ++kill_at) {
        SCOPED_TRACE("kill before operation " + std::to_string(kill_at) + " of " +
                     std::to_string(total));
        TempDir dir;
        const ApplyReport report = apply_once(dir.path());
        const auto renamed = tree_of(dir.path());
        ASSERT_TRUE(testing_support::run_in_child([&](int) {
                        undo(dir.path(), report, kill_at);
                    }).killed());

        DiskStamp stamp;
        const auto finished = complete_interrupted_undo(dir.path(), stamp);
        const RecoveryReport recovery = recover_interrupted_renames(dir.path());
        if (kill_at == 1) {  // before its record: the undo had not begun
            EXPECT_FALSE(finished.has_value());
            auto files = tree_of(dir.path());
            files.erase("_rename_log.csv");
            auto expected = renamed;
            expected.erase("_rename_log.csv");
            EXPECT_EQ(files, expected);
            continue;
        }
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

namespace qvx {
namespace {

// What can stand at the log's name, so that the log cannot tie an undo's record to its run.
enum class LogSabotage { symlink, fifo };

void sabotage_log(const std::filesystem::path& folder, const std::filesystem::path& outside,
                  LogSabotage how) {
    const auto log = folder / "_rename_log.csv";
    std::filesystem::remove(log);
    switch (how) {
        case LogSabotage::symlink:
            std::filesystem::create_symlink(outside / "elsewhere.csv", log);
            break;
        case LogSabotage::fifo:
            ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
            break;
    }
}

// Every file of the run under its own name with its own bytes; what stands at the log's name
// is left out.
void expect_files_back(const std::filesystem::path& folder) {
    auto files = tree_of(folder);
    files.erase("_rename_log.csv");
    EXPECT_EQ(files, before_the_run());
    EXPECT_FALSE(std::filesystem::exists(folder / std::string(kUndoRecordName)));
    EXPECT_FALSE(std::filesystem::exists(folder / std::string(kUndoRecordTmpName)));
}

// A link or a FIFO at the log's name: the log cannot take the undo's lines, which is told once;
// the undo goes ahead from its record, and nothing is written through the link.
TEST(UndoCrash, ALinkOrAFifoAtTheLogsNameNeverStopsTheUndo) {
    for (const LogSabotage how : {LogSabotage::symlink, LogSabotage::fifo}) {
        SCOPED_TRACE("log sabotage " + std::to_string(static_cast<int>(how)));
        TempDir dir;
        TempDir outside;
        const ApplyReport report = apply_once(dir.path());
        sabotage_log(dir.path(), outside.path(), how);
        DiskStamp stamp;
        const auto done = undo_last_run(dir.path(), report, true, stamp);
        ASSERT_TRUE(done.has_value());
        ASSERT_EQ(done->errors.size(), 1u);
        EXPECT_EQ(done->errors[0].op, OpKind::log);
        EXPECT_EQ(done->renames_undone, kRenames.size());
        expect_files_back(dir.path());
        EXPECT_FALSE(std::filesystem::exists(outside.path() / "elsewhere.csv"));
    }
}

// A folder copied or moved to another disk while an undo was cut short carries the record, the
// log and the photos along, with other inode numbers and modification times: opening it there
// finishes the undo, file by file, by what each file holds. A record of the first form, which
// knows no file by what it is, is set aside and told, nothing done.
TEST(UndoCrash, AFolderMovedElsewhereIsFinishedThereAndAnOldFormIsSetAside) {
    for (int kill_at = 2; kill_at <= 8; kill_at += 3) {
        SCOPED_TRACE("kill before operation " + std::to_string(kill_at));
        TempDir dir;
        const ApplyReport report = apply_once(dir.path());
        ASSERT_TRUE(testing_support::run_in_child([&](int) {
                        undo(dir.path(), report, kill_at);
                    }).killed());
        TempDir copy;
        std::filesystem::copy(dir.path(), copy.path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);

        DiskStamp stamp;
        const auto finished = complete_interrupted_undo(copy.path(), stamp);
        recover_interrupted_renames(copy.path());
        ASSERT_TRUE(finished.has_value());
        EXPECT_TRUE(finished->errors.empty()) << issue_message(finished->errors.front(), true);
        EXPECT_EQ(finished->renames_undone, kRenames.size());
        EXPECT_FALSE(finished->unfinished);
        expect_files_back(copy.path());
    }

    TempDir dir;
    write_file(dir.path() / "a.jpg", "photo a");
    write_file(dir.path() / "b.jpg", "photo b");
    write_file(dir.path() / std::string(kUndoRecordName),
               "qvx-undo 1\nerk\n0\nr5:a.jpg5:c.jpg\nv5:x.heic5:b.jpg\nend\n");
    DiskStamp stamp;
    const auto told = complete_interrupted_undo(dir.path(), stamp);
    ASSERT_TRUE(told.has_value());
    ASSERT_EQ(told->errors.size(), 1u);
    EXPECT_EQ(read_file(dir.path() / "a.jpg"), "photo a");
    EXPECT_EQ(read_file(dir.path() / "b.jpg"), "photo b");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".qvx-undo.aside"));
    // Told once: the next opening finds no record.
    EXPECT_FALSE(complete_interrupted_undo(dir.path(), stamp).has_value());
}

// A record of an earlier run brought back (by a backup or a sync tool, as the record or as its
// temporary) after the user renamed again with the same plan: the files it tells back are under
// the run's names again, so the record is set aside and told, and the later run stays.
TEST(UndoCrash, ARecordOfAnEarlierRunNeverUndoesALaterOne) {
    for (const std::string_view brought_back : {kUndoRecordName, kUndoRecordTmpName}) {
        SCOPED_TRACE(std::string(brought_back));
        TempDir dir;
        TempDir saved;
        const ApplyReport report = apply_once(dir.path());
        ASSERT_TRUE(
            testing_support::run_in_child([&](int) { undo(dir.path(), report, 4); }).killed());
        std::filesystem::copy_file(dir.path() / std::string(kUndoRecordName),
                                   saved.path() / "record");
        DiskStamp stamp;
        ASSERT_TRUE(complete_interrupted_undo(dir.path(), stamp).has_value());
        recover_interrupted_renames(dir.path());
        expect_files_back(dir.path());

        apply_once(dir.path());  // the same plan again
        const auto later = tree_of(dir.path());
        std::filesystem::copy_file(saved.path() / "record", dir.path() / std::string(brought_back));
        const auto told = complete_interrupted_undo(dir.path(), stamp);
        ASSERT_TRUE(told.has_value());
        ASSERT_EQ(told->errors.size(), 1u);
        EXPECT_EQ(told->errors[0].kind, IssueKind{issue::RecordSetAside{".qvx-undo.aside"}});
        EXPECT_EQ(told->renames_undone, 0u);
        auto after = tree_of(dir.path());
        EXPECT_TRUE(after.erase(".qvx-undo.aside"));
        EXPECT_EQ(after, later);
    }
}

// One photo under two names (hard links), both renamed by the run: after a kill at any point,
// each name is found by what it holds among its own names and comes back.
TEST(UndoCrash, APhotoUnderTwoNamesComesBackUnderBoth) {
    const std::vector<RenamePair> renames = {{"h1.jpg", "20240101_120000.jpg"},
                                             {"h2.jpg", "20240101_120000_2.jpg"},
                                             {"s1.jpg", "s2.jpg"},
                                             {"s2.jpg", "s1.jpg"}};
    const std::map<std::string, std::string> before = {{"h1.jpg", "one photo"},
                                                       {"h2.jpg", "one photo"},
                                                       {"s1.jpg", "photo s1"},
                                                       {"s2.jpg", "photo s2"}};
    for (int kill_at = 2; kill_at < 12; ++kill_at) {  // the first is before the record
        SCOPED_TRACE("kill before operation " + std::to_string(kill_at));
        TempDir dir;
        write_file(dir.path() / "h1.jpg", "one photo");
        std::filesystem::create_hard_link(dir.path() / "h1.jpg", dir.path() / "h2.jpg");
        write_file(dir.path() / "s1.jpg", "photo s1");
        write_file(dir.path() / "s2.jpg", "photo s2");
        DiskStamp stamp;
        ScanResult lists;
        lists.renames = renames;
        const ApplyReport report =
            apply_plan(dir.path(), lists, ApplyOptions{}, ApplyServices{stamp, nullptr, {}});
        ASSERT_TRUE(report.errors.empty());
        if (!testing_support::run_in_child([&](int) {
                 undo(dir.path(), report, kill_at);
             }).killed())
            break;
        const auto finished = complete_interrupted_undo(dir.path(), stamp);
        recover_interrupted_renames(dir.path());
        ASSERT_TRUE(finished.has_value());
        EXPECT_TRUE(finished->errors.empty()) << issue_message(finished->errors.front(), true);
        EXPECT_EQ(finished->renames_undone, renames.size());
        auto files = tree_of(dir.path());
        files.erase("_rename_log.csv");
        EXPECT_EQ(files, before);
    }
}

// Without a durable record there is no undo: nothing is renamed, and the run can be undone once
// the record can be written.
TEST(UndoCrash, AnUndoWhoseRecordCannotBeWrittenTouchesNothing) {
    TempDir dir;
    const ApplyReport report = apply_once(dir.path());
    const auto renamed = tree_of(dir.path());
    std::filesystem::create_directory(dir.path() / std::string(kUndoRecordName));
    DiskStamp stamp;
    const auto refused = undo_last_run(dir.path(), report, true, stamp);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().why, UndoRefused::Why::record);
    EXPECT_EQ(tree_of(dir.path()), renamed);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / std::string(kUndoRecordTmpName)));

    std::filesystem::remove(dir.path() / std::string(kUndoRecordName));
    ASSERT_TRUE(undo_last_run(dir.path(), report, true, stamp).has_value());
    expect_files_back(dir.path());
}

// A kill while the record was being written leaves its temporary: a torn one is removed and the
// run can still be undone; a whole one is the undo that was asked for, which the opening carries
// out.
TEST(UndoCrash, ARecordTemporaryLeftByAKillIsRemovedOrCarriedOut) {
    TempDir dir;
    const ApplyReport report = apply_once(dir.path());
    const auto renamed = tree_of(dir.path());
    write_file(dir.path() / std::string(kUndoRecordTmpName), "qvx-undo 2\nerk\n12");
    DiskStamp stamp;
    EXPECT_FALSE(complete_interrupted_undo(dir.path(), stamp).has_value());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / std::string(kUndoRecordTmpName)));
    EXPECT_EQ(tree_of(dir.path()), renamed);

    // The whole temporary of an undo killed right after writing it, before its rename.
    ASSERT_TRUE(testing_support::run_in_child([&](int) { undo(dir.path(), report, 2); }).killed());
    std::filesystem::rename(dir.path() / std::string(kUndoRecordName),
                            dir.path() / std::string(kUndoRecordTmpName));
    const auto finished = complete_interrupted_undo(dir.path(), stamp);
    ASSERT_TRUE(finished.has_value());
    EXPECT_TRUE(finished->errors.empty()) << issue_message(finished->errors.front(), true);
    expect_files_back(dir.path());
}

// The chosen folder swapped for a link to another folder: before the undo, nothing is undone in
// either; during it, the undo goes on in the folder it holds and nothing reaches the other.
TEST(UndoCrash, AFolderSwappedForALinkSendsNothingElsewhere) {
    TempDir base;
    const auto chosen = base.path() / "chosen";
    const auto moved = base.path() / "moved";
    const auto other = base.path() / "other";
    std::filesystem::create_directories(chosen);
    std::filesystem::create_directories(other);
    write_file(other / "t1.jpg", "their t1");
    const ApplyReport report = apply_once(chosen);
    const auto renamed = tree_of(chosen);
    const auto theirs = tree_of(other);

    std::filesystem::rename(chosen, moved);
    std::filesystem::create_directory_symlink(other, chosen);
    DiskStamp stamp;
    const auto refused = undo_last_run(chosen, report, true, stamp);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().why, UndoRefused::Why::other_run);
    EXPECT_EQ(tree_of(other), theirs);
    EXPECT_EQ(tree_of(moved), renamed);
    EXPECT_FALSE(complete_interrupted_undo(chosen, stamp).has_value());

    std::filesystem::remove(chosen);
    std::filesystem::rename(moved, chosen);
    int count = 0;
    const auto done = undo_last_run(chosen, report, true, stamp, [&](std::string_view) {
        if (++count == 3) {
            std::filesystem::rename(chosen, moved);
            std::filesystem::create_directory_symlink(other, chosen);
        }
    });
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->errors.empty()) << issue_message(done->errors.front(), true);
    EXPECT_EQ(tree_of(other), theirs);
    expect_files_back(moved);
}

// A nearly full disk: the log stops taking lines partway through a large undo (the record,
// written first, still fitted), and a kill follows. The next opening brings every photo of a
// cycle of 2,005 back under its own name, whatever lines are missing.
// A killed undo, then one byte of its record changed by hand, and the log kept, deleted, saved as
// Unicode text (UTF-16) or emptied: the record is read as far as its checksums allow (its plan
// and phases are written twice), and the next opening brings every photo back, each line of the
// undo reaching a log it can append to once. A record whose every entry is damaged is set aside
// and told, and no photo stays hidden.
enum class LogFate { kept, deleted, utf16, emptied };

void befall_log(const std::filesystem::path& folder, LogFate fate) {
    const auto log = folder / "_rename_log.csv";
    if (fate == LogFate::kept)
        return;
    std::string text = read_file(log);
    std::filesystem::remove(log);
    if (fate == LogFate::utf16) {
        std::string wide = "\xFF\xFE";
        for (const char c : text.substr(kUtf8Bom.size())) {
            if (c == '\n')
                wide += std::string("\r\0", 2);
            wide += c;
            wide += '\0';
        }
        write_file(log, wide);
    } else if (fate == LogFate::emptied) {
        write_file(log, "");
    }
}

TEST(UndoCrash, ADamagedRecordAndAnyLogBringEveryPhotoBack) {
    int total = 0;
    {
        TempDir dir;
        total = undo(dir.path(), apply_once(dir.path()), 0);
    }
    for (const LogFate fate : {LogFate::kept, LogFate::deleted, LogFate::utf16, LogFate::emptied}) {
        for (int kill_at = 2; kill_at <= total; ++kill_at) {
            for (const int eighth : {1, 4, 7}) {
                SCOPED_TRACE(fmt::format("log {}, kill before {}, byte at {}/8",
                                         static_cast<int>(fate), kill_at, eighth));
                TempDir dir;
                const ApplyReport report = apply_once(dir.path());
                ASSERT_TRUE(testing_support::run_in_child([&](int) {
                                undo(dir.path(), report, kill_at);
                            }).killed());
                const auto record = dir.path() / std::string(kUndoRecordName);
                if (!std::filesystem::exists(record))
                    continue;
                std::string text = read_file(record);
                text[text.size() * eighth / 8] ^= 0x01;
                std::filesystem::remove(record);
                write_file(record, text);
                befall_log(dir.path(), fate);

                DiskStamp stamp;
                const auto finished = complete_interrupted_undo(dir.path(), stamp);
                const RecoveryReport recovery =
                    recover_interrupted_renames(dir.path(), {}, undo_temporaries_in(dir.path()));
                ASSERT_TRUE(finished.has_value());
                EXPECT_TRUE(finished->errors.empty())
                    << issue_message(finished->errors.front(), true);
                EXPECT_EQ(finished->renames_undone, kRenames.size());
                EXPECT_EQ(recovery, RecoveryReport{});
                if (fate == LogFate::kept)
                    expect_all_back(dir.path());
                else
                    expect_files_back(dir.path());
            }
        }
    }

    TempDir dir;
    const ApplyReport report = apply_once(dir.path());
    ASSERT_TRUE(testing_support::run_in_child([&](int) { undo(dir.path(), report, 4); }).killed());
    std::multiset<std::string> contents, expected;
    for (const auto& [name, content] : tree_of(dir.path()))
        if (!name.starts_with(".qvx-undo") && name != "_rename_log.csv")
            expected.insert(content);
    const auto record = dir.path() / std::string(kUndoRecordName);
    std::string text = read_file(record);
    for (std::size_t i = 0; i < text.size(); i += 7)
        text[i] ^= 0x5a;
    std::filesystem::remove(record);
    write_file(record, text);
    DiskStamp stamp;
    const auto told = complete_interrupted_undo(dir.path(), stamp);
    recover_interrupted_renames(dir.path(), {}, undo_temporaries_in(dir.path()));
    ASSERT_TRUE(told.has_value());
    ASSERT_EQ(told->errors.size(), 1u);
    EXPECT_EQ(told->errors[0].kind, IssueKind{issue::RecordSetAside{".qvx-undo.aside"}});
    for (const auto& [name, content] : tree_of(dir.path())) {
        EXPECT_EQ(name.find(".tmp_rename_"), std::string::npos) << name;
        if (!name.starts_with(".qvx-undo") && name != "_rename_log.csv")
            contents.insert(content);
    }
    EXPECT_EQ(contents, expected);
}

// A long chain whose undo was killed midway, then its record damaged (the log kept) or its log
// deleted (the record whole): every photo goes back, none is left for the user to rename by hand.
TEST(UndoCrash, ALongChainGoesBackByWhatIsLeftOfItsRun) {
    constexpr int kFiles = 400;
    std::vector<RenamePair> chain;
    for (int i = 0; i < kFiles; ++i)
        chain.push_back({fmt::format("c{:04}.jpg", i), fmt::format("c{:04}.jpg", i + 1)});
    for (const bool record_damaged : {true, false}) {
        SCOPED_TRACE(record_damaged ? "record damaged" : "log deleted");
        TempDir dir;
        std::map<std::string, std::string> before;
        for (const auto& pair : chain) {
            before[pair.old_name] = "photo " + pair.old_name;
            write_file(dir.path() / pair.old_name, before[pair.old_name]);
        }
        DiskStamp stamp;
        ScanResult lists;
        lists.renames = chain;
        const ApplyReport report =
            apply_plan(dir.path(), lists, ApplyOptions{}, ApplyServices{stamp, nullptr, {}});
        ASSERT_TRUE(report.errors.empty());
        ASSERT_TRUE(testing_support::run_in_child([&](int) {
                        undo(dir.path(), report, kFiles / 2);
                    }).killed());
        const auto record = dir.path() / std::string(kUndoRecordName);
        if (record_damaged) {
            std::string text = read_file(record);
            text[text.size() / 2] ^= 0x01;
            std::filesystem::remove(record);
            write_file(record, text);
        } else {
            std::filesystem::remove(dir.path() / "_rename_log.csv");
        }
        const auto finished = complete_interrupted_undo(dir.path(), stamp);
        recover_interrupted_renames(dir.path(), {}, undo_temporaries_in(dir.path()));
        ASSERT_TRUE(finished.has_value());
        EXPECT_TRUE(finished->errors.empty()) << issue_message(finished->errors.back(), true);
        EXPECT_EQ(finished->renames_undone, static_cast<std::uint64_t>(kFiles));
        auto files = tree_of(dir.path());
        std::erase_if(files, [](const auto& file) {
            return file.first.starts_with("_rename_log.csv") || file.first.starts_with(".qvx-undo");
        });
        EXPECT_EQ(files, before);
    }
}

TEST(UndoCrash, ALogCutShortByAFullDiskLeavesNoPhotoUnderAnotherName) {
    constexpr int kFiles = 2005;
    std::vector<RenamePair> cycle;
    for (int i = 0; i < kFiles; ++i)
        cycle.push_back(
            {fmt::format("IMG_{:04}.jpg", i), fmt::format("IMG_{:04}.jpg", (i + 1) % kFiles)});
    // Killed inside the phase that breaks the cycle, before the chain, and inside it.
    for (const int kill_at : {2, 3, 4, 1000, 2008}) {
        SCOPED_TRACE("kill before operation " + std::to_string(kill_at));
        TempDir dir;
        std::map<std::string, std::string> before;
        for (const auto& pair : cycle) {
            before[pair.old_name] = "photo " + pair.old_name;
            write_file(dir.path() / pair.old_name, before[pair.old_name]);
        }
        DiskStamp stamp;
        ScanResult lists;
        lists.renames = cycle;
        const ApplyReport report =
            apply_plan(dir.path(), lists, ApplyOptions{}, ApplyServices{stamp, nullptr, {}});
        ASSERT_TRUE(report.errors.empty());
        {
            // The log of a folder renamed many times before, longer than the undo's record.
            std::ofstream log(dir.path() / "_rename_log.csv", std::ios::app | std::ios::binary);
            for (int i = 0; i < 8000; ++i)
                log << "rename,IMG_1234.jpg,20240101_120000.jpg\n";
        }
        const auto log_size = std::filesystem::file_size(dir.path() / "_rename_log.csv");
        ASSERT_TRUE(testing_support::run_in_child([&](int) {
                        // Files may not grow past this: the record fits, the log stops about
                        // halfway through the undo's lines.
                        ::signal(SIGXFSZ, SIG_IGN);
                        const rlim_t limit = log_size + 35'000;
                        const rlimit cap{limit, limit};
                        ::setrlimit(RLIMIT_FSIZE, &cap);
                        undo(dir.path(), report, kill_at);
                    }).killed());
        const auto finished = complete_interrupted_undo(dir.path(), stamp);
        recover_interrupted_renames(dir.path());
        ASSERT_TRUE(finished.has_value());
        EXPECT_TRUE(finished->errors.empty()) << issue_message(finished->errors.front(), true);
        EXPECT_EQ(finished->renames_undone, static_cast<std::uint64_t>(kFiles));
        auto files = tree_of(dir.path());
        files.erase("_rename_log.csv");
        EXPECT_EQ(files, before);
    }
}

}  // namespace
}  // namespace qvx

namespace qvx {
namespace {

using testing_support::FuseFs;
using testing_support::FuseVolume;

// On a memory card the undo is killed at every point, and the card is taken out and put back
// before the folder is opened again: the driver then hands out other inode numbers (files even
// get each other's), and the FAT32 one has set modification times at each rename. Every photo
// still comes back under its own name with its own bytes, and nothing is left under a "_dupN"
// name or a temporary one.
class UndoOnCard : public ::testing::TestWithParam<FuseFs> {};

TEST_P(UndoOnCard, AnUndoKilledAtAnyPointIsFinishedAfterTheCardComesBack) {
    auto volume = FuseVolume::mount(GetParam());
    if (!volume)
        GTEST_SKIP() << "FUSE volume refused by this machine: " << volume.error();
    const auto& card = (*volume)->path();
    int total = 0;
    {
        const auto folder = card / "DCIM0";
        std::filesystem::create_directory(folder);
        total = undo(folder, apply_once(folder), 0);
    }
    ASSERT_GE(total, static_cast<int>(kRenames.size()));
    for (int kill_at = 2; kill_at <= total; ++kill_at) {  // the first is before the record
        SCOPED_TRACE(
            fmt::format("{}: kill before operation {} of {}", (*volume)->name(), kill_at, total));
        const auto folder = card / fmt::format("DCIM{}", kill_at);
        std::filesystem::create_directory(folder);
        const ApplyReport report = apply_once(folder);
        ASSERT_TRUE(
            testing_support::run_in_child([&](int) { undo(folder, report, kill_at); }).killed());
        ASSERT_EQ((*volume)->remount(), "");

        DiskStamp stamp;
        const auto finished = complete_interrupted_undo(folder, stamp);
        const RecoveryReport recovery = recover_interrupted_renames(folder);
        ASSERT_TRUE(finished.has_value());
        EXPECT_TRUE(finished->errors.empty()) << issue_message(finished->errors.front(), true);
        EXPECT_FALSE(finished->unfinished);
        EXPECT_EQ(finished->renames_undone, kRenames.size());
        EXPECT_EQ(finished->moved_back, 1u);
        EXPECT_EQ(recovery, RecoveryReport{});
        expect_files_back(folder);
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, UndoOnCard, ::testing::Values(FuseFs::fat32, FuseFs::exfat),
                         [](const auto& param) {
                             return param.param == FuseFs::fat32 ? "FAT32" : "exFAT";
                         });

// The bytes of a record with its identity entries left out: what a record written by hand (or
// by another program) holds.
std::string without_identity(const std::string& bytes) {
    std::string out;
    for (const JobEntry& entry : read_job_entries(bytes).entries)
        if (entry.type != 0xF0)
            out += frame_entry(entry.type, entry.payload);
    return out;
}

// Records that are not this folder's own, each beside the user's files: written by hand (a
// run's, a finalise's, each naming the user's files to delete), or this folder's own
// record restored from a backup over a later state. None moves or deletes anything; each is set
// aside (never deleted) and told, and the user's files stay as they are.
TEST(ForeignRecord, ARecordNotOfThisFolderActsOnNothing) {
    enum class Kind { run_by_hand, finalise_by_hand, run_restored };
    for (const Kind kind : {Kind::run_by_hand, Kind::finalise_by_hand, Kind::run_restored}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TempDir dir;
        TempDir elsewhere;
        write_file(dir.path() / "precious.jpg", "precious");
        write_file(dir.path() / "_rename_log.csv", "the user's log");
        write_file(dir.path() / "renamed/copy.jpg", "a copy");
        write_file(dir.path() / "a.jpg", "photo a");
        std::string record_name;
        std::string bytes;
        if (kind == Kind::run_by_hand || kind == Kind::run_restored) {
            RunPlan plan;
            plan.existing_to_delete = {"precious.jpg"};
            plan.renames = {{"a.jpg", "b.jpg"}};
            plan.convert = {false};
            plan.ids = {source_id_of(dir.path() / "precious.jpg"),
                        source_id_of(dir.path() / "a.jpg")};
            const auto where = kind == Kind::run_restored ? dir.path() : elsewhere.path();
            ASSERT_TRUE(RunJournal::create(where, plan));
            bytes = read_file(where / std::string(kRunRecordName));
            if (kind == Kind::run_by_hand) {
                bytes = without_identity(bytes);
            } else {
                // The run went on to its end, a new photo took the name it freed, then the
                // record saved at its start came back.
                std::filesystem::remove(dir.path() / std::string(kRunRecordName));
                std::filesystem::remove(dir.path() / "precious.jpg");
                std::filesystem::rename(dir.path() / "a.jpg", dir.path() / "b.jpg");
                write_file(dir.path() / "precious.jpg", "a new precious photo");
            }
            record_name = std::string(kRunRecordName);
        } else if (kind == Kind::finalise_by_hand) {
            FinalizePlan plan;
            plan.copied_pairs = {{"precious.jpg", "copy.jpg"}};
            plan.copy_folder = "renamed";
            FinalizeJournal journal = FinalizeJournal::start(elsewhere.path(), plan);
            journal.intent(FinalizeStep::promote, 0);
            journal.done(FinalizeStep::promote, 0);
            journal.sync();
            bytes =
                without_identity(read_file(elsewhere.path() / std::string(kFinalizeRecordName)));
            record_name = std::string(kFinalizeRecordName);
        }
        const auto before = tree_of(dir.path());
        std::ofstream(dir.path() / record_name, std::ios::binary) << bytes;

        DiskStamp stamp;
        const auto undone = complete_interrupted_undo(dir.path(), stamp);
        const auto finalised = complete_interrupted_finalize(dir.path(), stamp);
        const auto run = read_run_record(dir.path());
        // Restored, the run's record is held to the disk: nothing it planned is done again.
        EXPECT_EQ(run.has_value(), kind == Kind::run_restored);
        EXPECT_FALSE(undone.has_value());
        if (kind == Kind::finalise_by_hand) {
            ASSERT_TRUE(finalised.has_value());
            EXPECT_TRUE(finalised->record_set_aside);
        }
        auto after = tree_of(dir.path());
        after.erase(record_name);
        after.erase(record_name + ".aside");
        EXPECT_EQ(after, before);
        if (kind != Kind::run_by_hand && kind != Kind::run_restored)
            EXPECT_TRUE(std::filesystem::exists(dir.path() / (record_name + ".aside")));
    }
}

}  // namespace
}  // namespace qvx
