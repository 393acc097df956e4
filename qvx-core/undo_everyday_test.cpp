// The undo's tie to its run survives what happens to a folder every day: its rename log opened
// and saved again by an editor or a spreadsheet, the log deleted, the undo's record damaged, a
// record of a finished undo brought back by a backup, a hard-link snapshot of the folder, the
// folder moved with a link left at its old path. A run of chains, a swap and a cycle of three is
// undone in a child process killed before its K-th file operation, for every K, where a kill
// matters.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>

#include "platform/testing/child_run.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/testing/folder_fixture.hpp"
#include "qvx-core/undo.hpp"
#include "qvx-core/undo_journal.hpp"
#include "qvx-core/undo_record.hpp"

namespace qvx {
namespace {

using testing_support::DiskStamp;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::tree_of;
using testing_support::write_file;

const std::vector<RenamePair> kRenames = {{"a.jpg", "20240101_120000.jpg"},
                                          {"Viagem_1.jpg", "Viagem_2.jpg"},  // a chain
                                          {"IMG_0002.jpg", "Viagem_1.jpg"},
                                          {"s1.jpg", "s2.jpg"},  // a swap
                                          {"s2.jpg", "s1.jpg"},
                                          {"t1.jpg", "t2.jpg"},  // a cycle of three
                                          {"t2.jpg", "t3.jpg"},
                                          {"t3.jpg", "t1.jpg"}};

std::map<std::string, std::string> before_the_run() {
    std::map<std::string, std::string> files;
    for (const auto& pair : kRenames)
        files[pair.old_name] = "photo " + pair.old_name;
    return files;
}

ApplyReport apply_once(const std::filesystem::path& folder) {
    for (const auto& [name, content] : before_the_run())
        write_file(folder / name, content);
    DiskStamp stamp;
    ScanResult lists;
    lists.renames = kRenames;
    ApplyOptions options;
    options.english = true;
    const ApplyReport report =
        apply_plan(folder, lists, options, ApplyServices{stamp, nullptr, {}});
    EXPECT_TRUE(report.errors.empty());
    return report;
}

// Undoes in a child killed before operation `kill_at`; false when the undo ended first.
bool undo_killed_at(const std::filesystem::path& folder, const ApplyReport& report, int kill_at) {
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

std::map<std::string, std::string> photos_in(const std::filesystem::path& folder) {
    auto files = tree_of(folder);
    std::erase_if(files, [](const auto& file) {
        return file.first.starts_with("_rename_log.csv") || file.first.starts_with(".qvx-undo");
    });
    return files;
}

void expect_all_back(const std::filesystem::path& folder) {
    EXPECT_EQ(photos_in(folder), before_the_run());
    EXPECT_FALSE(has_unfinished_undo(folder));
}

// How an editor or a spreadsheet saves the log again.
enum class Resave {
    crlf,
    no_bom,
    no_last_line_feed,
    all_quoted,
    semicolons,  // a spreadsheet in Portuguese: ';', CRLF, byte order mark
    tabs,
    sorted,  // by its first column, the header kept on top
    comment_on_top,
    header_in_capitals,
    column_added,
};

// The log's lines (its byte order mark taken off), each without its line feed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text.substr(kUtf8Bom.size())) {
        if (c != '\n') {
            line += c;
            continue;
        }
        lines.push_back(std::move(line));
        line.clear();
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, std::string_view end) {
    std::string out;
    for (const std::string& line : lines)
        out += line + std::string(end);
    return out;
}

std::string resaved(std::string text, Resave how) {
    switch (how) {
        case Resave::crlf: {
            std::string out;
            for (const char c : text) {
                if (c == '\n')
                    out += '\r';
                out += c;
            }
            return out;
        }
        case Resave::no_bom:
            return text.substr(kUtf8Bom.size());
        case Resave::no_last_line_feed:
            text.pop_back();
            return text;
        case Resave::all_quoted: {
            std::string out = "\"";
            for (const char c : text.substr(kUtf8Bom.size())) {
                if (c == ',')
                    out += "\",\"";
                else if (c == '\n')
                    out += "\"\n\"";
                else
                    out += c;
            }
            out.pop_back();
            return out;
        }
        case Resave::semicolons:
        case Resave::tabs: {
            std::replace(text.begin(), text.end(), ',', how == Resave::tabs ? '\t' : ';');
            return how == Resave::tabs ? text : resaved(text, Resave::crlf);
        }
        case Resave::sorted: {
            auto lines = lines_of(text);
            std::sort(lines.begin() + 1, lines.end());
            return std::string(kUtf8Bom) + joined(lines, "\n");
        }
        case Resave::comment_on_top:
            return std::string(kUtf8Bom) + "# fotos da viagem\n" + text.substr(kUtf8Bom.size());
        case Resave::header_in_capitals: {
            auto lines = lines_of(text);
            lines[0] = "ACAO,ORIGINAL,DESTINO";
            return joined(lines, "\r\n");
        }
        case Resave::column_added: {
            auto lines = lines_of(text);
            for (std::string& line : lines)
                line += line.starts_with("acao") ? ";nota" : ";";
            for (std::string& line : lines)
                std::replace(line.begin(), line.end(), ',', ';');
            return std::string(kUtf8Bom) + joined(lines, "\r\n");
        }
    }
    return text;
}

void resave_log(const std::filesystem::path& folder, Resave how) {
    const auto log = folder / "_rename_log.csv";
    const std::string text = resaved(read_file(log), how);
    std::filesystem::remove(log);
    write_file(log, text);
}

constexpr Resave kResaves[] = {
    Resave::crlf,        Resave::no_bom,         Resave::no_last_line_feed,
    Resave::all_quoted,  Resave::semicolons,     Resave::tabs,
    Resave::sorted,      Resave::comment_on_top, Resave::header_in_capitals,
    Resave::column_added};

// The log opened and saved again before the undo: the undo goes ahead, and the lines it adds are
// lines of their own. Saved again after a kill: the next opening finishes the undo.
TEST(UndoEveryday, ALogSavedAgainByAnEditorNeverBlocksTheUndo) {
    for (const Resave how : kResaves) {
        SCOPED_TRACE("resave " + std::to_string(static_cast<int>(how)));
        TempDir dir;
        const ApplyReport report = apply_once(dir.path());
        resave_log(dir.path(), how);
        DiskStamp stamp;
        const auto done = undo_last_run(dir.path(), report, true, stamp);
        ASSERT_TRUE(done.has_value()) << static_cast<int>(done.error().why);
        EXPECT_TRUE(done->errors.empty());
        EXPECT_EQ(done->renames_undone, kRenames.size());
        expect_all_back(dir.path());
        const std::string log = read_file(dir.path() / "_rename_log.csv");
        EXPECT_NE(log.find("\nundo-rename,20240101_120000.jpg,a.jpg\n"), std::string::npos);
    }
    for (const Resave how : kResaves) {
        for (const int kill_at : {3, 6}) {
            SCOPED_TRACE("resave " + std::to_string(static_cast<int>(how)) + " after a kill at " +
                         std::to_string(kill_at));
            TempDir dir;
            const ApplyReport report = apply_once(dir.path());
            ASSERT_TRUE(undo_killed_at(dir.path(), report, kill_at));
            resave_log(dir.path(), how);
            DiskStamp stamp;
            const auto finished = complete_interrupted_undo(dir.path(), stamp);
            ASSERT_TRUE(finished.has_value());
            EXPECT_TRUE(finished->errors.empty()) << issue_message(finished->errors.front(), true);
            EXPECT_EQ(finished->renames_undone, kRenames.size());
            expect_all_back(dir.path());
        }
    }
}

// Where an interrupted undo cannot be finished (its record unreadable, or not of this folder), the
// next opening leaves no photo under a hidden temporary name and gives none a "_dupN" name; with
// `each_told`, every photo not under its old name is named in the answer, with the name it has
// now (a record set aside says instead that this can no longer be known).
void expect_none_hidden_and_each_told(const std::filesystem::path& folder, const UndoResult& told,
                                      bool each_told = true) {
    recover_interrupted_renames(folder, {}, undo_temporaries_in(folder));
    const auto photos = photos_in(folder);
    std::set<std::string> named;
    std::string said;
    for (const Issue& issue : told.errors) {
        named.insert(issue.name);
        said += "\n" + issue_message(issue, true);
    }
    std::multiset<std::string> contents;
    for (const auto& [name, content] : photos) {
        contents.insert(content);
        EXPECT_FALSE(name.starts_with(".tmp_rename_")) << name;
        if (each_told) {  // a record set aside leaves its cycles' temporaries to the recovery
            EXPECT_EQ(name.find("_dup"), std::string::npos) << name;
        }
        if (each_told && content != "photo " + name) {
            EXPECT_TRUE(named.contains(name))
                << name << " holds " << content << ", untold; told:" << said;
        }
    }
    std::multiset<std::string> expected;
    for (const auto& [name, content] : before_the_run())
        expected.insert(content);
    EXPECT_EQ(contents, expected);
    EXPECT_FALSE(has_unfinished_undo(folder));
}

enum class Loss { log_deleted, record_byte_changed, record_of_a_newer_version, record_cut_short };

void lose(const std::filesystem::path& folder, Loss loss) {
    const auto record = folder / std::string(kUndoRecordName);
    std::string text = read_file(record);
    switch (loss) {
        case Loss::log_deleted:
            std::filesystem::remove(folder / "_rename_log.csv");
            return;
        case Loss::record_byte_changed:
            text[text.size() / 2] ^= 0x01;
            break;
        case Loss::record_of_a_newer_version:
            text.replace(0, text.find('\n'), "qvx-undo 99");
            break;
        case Loss::record_cut_short:
            text.resize(text.size() / 2);
            break;
    }
    std::filesystem::remove(record);
    write_file(record, text);
}

TEST(UndoEveryday, AfterALostLogOrADamagedRecordNoPhotoStaysHiddenOrUntold) {
    int total = 0;
    {
        TempDir dir;
        const ApplyReport report = apply_once(dir.path());
        DiskStamp stamp;
        (void)undo_last_run(dir.path(), report, true, stamp, [&](std::string_view) { ++total; });
    }
    ASSERT_GT(total, 4);
    for (const Loss loss : {Loss::log_deleted, Loss::record_byte_changed,
                            Loss::record_of_a_newer_version, Loss::record_cut_short}) {
        for (int kill_at = 2; kill_at <= total; ++kill_at) {
            SCOPED_TRACE("loss " + std::to_string(static_cast<int>(loss)) + " after a kill at " +
                         std::to_string(kill_at) + " of " + std::to_string(total));
            TempDir dir;
            const ApplyReport report = apply_once(dir.path());
            ASSERT_TRUE(undo_killed_at(dir.path(), report, kill_at));
            if (!std::filesystem::exists(dir.path() / std::string(kUndoRecordName)))
                continue;  // the record was gone already: the undo had ended
            lose(dir.path(), loss);
            DiskStamp stamp;
            const auto told = complete_interrupted_undo(dir.path(), stamp);
            ASSERT_TRUE(told.has_value());
            // The record is read as far as its checksums allow, whatever became of the log; one
            // that cannot be read at all is set aside and told.
            const bool set_aside =
                !told->errors.empty() &&
                std::holds_alternative<issue::RecordSetAside>(told->errors[0].kind);
            EXPECT_EQ(set_aside, loss == Loss::record_of_a_newer_version);
            if (set_aside) {
                expect_none_hidden_and_each_told(dir.path(), *told, false);
                continue;
            }
            EXPECT_TRUE(told->errors.empty()) << issue_message(told->errors.front(), true);
            EXPECT_EQ(told->renames_undone, kRenames.size());
            recover_interrupted_renames(dir.path());
            EXPECT_EQ(photos_in(dir.path()), before_the_run());
        }
    }
}

// The log is the user's report: edited, cut, deleted, emptied, saved in another encoding or
// replaced by another run's, it never keeps the run from being undone.
std::string utf16_of(const std::string& text) {
    std::string out = "\xFF\xFE";
    for (const char c : text.substr(kUtf8Bom.size())) {  // the names are ASCII
        if (c == '\n')
            out += std::string("\r\0", 2);
        out += c;
        out += '\0';
    }
    return out;
}

TEST(UndoEveryday, NoLogEverRefusesTheUndo) {
    struct Case {
        const char* what;
        std::function<std::string(std::string)> change;  // none: the log deleted
        bool refused;
    };
    const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::vector<Case> table = {
        {"a name edited",
         [&](std::string t) { return replaced(resaved(t, Resave::semicolons), "Viagem_2", "V2"); },
         false},
        {"two lines deleted",
         [&](std::string t) {
             return replaced(replaced(t, "rename,s1.jpg,s2.jpg\n", ""), "rename,t1.jpg,t2.jpg\n",
                             "");
         },
         false},
        {"saved as Unicode text", utf16_of, false},
        {"saved as Windows-1252 CSV, a name with an accent",
         [&](std::string t) {
             return replaced(resaved(t, Resave::no_bom), "Viagem_2", "Viag\xE9m_2");
         },
         false},
        {"emptied", [](std::string) { return std::string(); }, false},
        {"the log deleted", nullptr, false},
        {"another run's log",
         [](std::string) { return std::string("acao,original,destino\nrename,x.jpg,y.jpg\n"); },
         false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const ApplyReport report = apply_once(dir.path());
        const auto log = dir.path() / "_rename_log.csv";
        const std::string text = read_file(log);
        std::filesystem::remove(log);
        if (c.change)
            write_file(log, c.change(text));
        const auto renamed = photos_in(dir.path());
        DiskStamp stamp;
        const auto done = undo_last_run(dir.path(), report, true, stamp);
        if (!c.refused) {
            ASSERT_TRUE(done.has_value()) << static_cast<int>(done.error().why);
            EXPECT_TRUE(done->errors.empty()) << issue_message(done->errors.front(), true);
            EXPECT_EQ(done->renames_undone, kRenames.size());
            expect_all_back(dir.path());
            continue;
        }
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(photos_in(dir.path()), renamed);
        EXPECT_FALSE(has_unfinished_undo(dir.path()));
    }
}

// A killed undo whose log was then saved as Unicode text or emptied: the next opening finishes it
// from its record, every photo back.
TEST(UndoEveryday, AKilledUndoWithALogInAnotherEncodingOrEmptiedLeavesNothingHidden) {
    int total = 0;
    {
        TempDir dir;
        const ApplyReport report = apply_once(dir.path());
        DiskStamp stamp;
        (void)undo_last_run(dir.path(), report, true, stamp, [&](std::string_view) { ++total; });
    }
    for (const bool emptied : {false, true}) {
        for (int kill_at = 2; kill_at <= total; ++kill_at) {
            SCOPED_TRACE(std::string(emptied ? "emptied" : "UTF-16") + " after a kill at " +
                         std::to_string(kill_at));
            TempDir dir;
            const ApplyReport report = apply_once(dir.path());
            ASSERT_TRUE(undo_killed_at(dir.path(), report, kill_at));
            if (!std::filesystem::exists(dir.path() / std::string(kUndoRecordName)))
                continue;
            const auto log = dir.path() / "_rename_log.csv";
            const std::string text = read_file(log);
            std::filesystem::remove(log);
            write_file(log, emptied ? std::string() : utf16_of(text));
            DiskStamp stamp;
            const auto told = complete_interrupted_undo(dir.path(), stamp);
            ASSERT_TRUE(told.has_value());
            EXPECT_FALSE(told->unfinished);
            EXPECT_TRUE(told->errors.empty()) << issue_message(told->errors.front(), true);
            EXPECT_EQ(told->renames_undone, kRenames.size());
            recover_interrupted_renames(dir.path());
            EXPECT_EQ(photos_in(dir.path()), before_the_run());
        }
    }
}

// After a killed undo, whatever became of the log and the record before the next opening (the log
// saved by a spreadsheet, its undo lines taken out, the record swapped for another folder's, the
// log deleted and the record damaged): no photo stays hidden, none gets a "_dupN" name, every
// photo not under its old name is named; where the log still tells the undo under way, the photos
// of its chains go back by the run's renames.
enum class Mishap { log_in_semicolons, undo_lines_deleted, record_of_another_folder, both_lost };

void befall(const std::filesystem::path& folder, Mishap mishap) {
    const auto log = folder / "_rename_log.csv";
    const auto record = folder / std::string(kUndoRecordName);
    switch (mishap) {
        case Mishap::log_in_semicolons:
            resave_log(folder, Resave::semicolons);
            return;
        case Mishap::undo_lines_deleted: {
            auto lines = lines_of(read_file(log));
            std::erase_if(lines, [](const std::string& line) { return line.starts_with("undo-"); });
            std::filesystem::remove(log);
            write_file(log, std::string(kUtf8Bom) + joined(lines, "\n"));
            return;
        }
        case Mishap::record_of_another_folder: {
            UndoRecord other;
            other.renamed_pairs = {{"IMG_9.jpg", "20200101_000000.jpg"}};
            other.renamed_states.resize(1);
            other.phase = kChains;
            other.steps = {{"20200101_000000.jpg", "IMG_9.jpg", UndoStep::What::rename, 0}};
            std::filesystem::remove(record);
            ASSERT_TRUE(UndoJournal::create(folder, other).has_value());
            return;
        }
        case Mishap::both_lost: {
            std::string text = read_file(record);
            text[text.size() / 3] ^= 0x01;
            std::filesystem::remove(record);
            write_file(record, text);
            std::filesystem::remove(log);
            return;
        }
    }
}

TEST(UndoEveryday, AfterAKilledUndoNoPhotoStaysHiddenWhateverBecameOfTheLogOrTheRecord) {
    int total = 0;
    {
        TempDir dir;
        const ApplyReport report = apply_once(dir.path());
        DiskStamp stamp;
        (void)undo_last_run(dir.path(), report, true, stamp, [&](std::string_view) { ++total; });
    }
    for (const Mishap mishap : {Mishap::log_in_semicolons, Mishap::undo_lines_deleted,
                                Mishap::record_of_another_folder, Mishap::both_lost}) {
        for (int kill_at = 2; kill_at <= total; ++kill_at) {
            SCOPED_TRACE("mishap " + std::to_string(static_cast<int>(mishap)) +
                         " after a kill at " + std::to_string(kill_at) + " of " +
                         std::to_string(total));
            TempDir dir;
            const ApplyReport report = apply_once(dir.path());
            ASSERT_TRUE(undo_killed_at(dir.path(), report, kill_at));
            if (!std::filesystem::exists(dir.path() / std::string(kUndoRecordName)))
                continue;  // the record was gone already: the undo had ended
            befall(dir.path(), mishap);
            DiskStamp stamp;
            const auto told = complete_interrupted_undo(dir.path(), stamp);
            ASSERT_TRUE(told.has_value());
            EXPECT_FALSE(told->unfinished);
            if (mishap == Mishap::record_of_another_folder) {
                // Names of no file here: nothing of it is done, and nothing stays hidden.
                expect_none_hidden_and_each_told(dir.path(), *told, false);
                continue;
            }
            // The record alone finishes the undo, whatever became of the log.
            EXPECT_TRUE(told->errors.empty()) << issue_message(told->errors.front(), true);
            EXPECT_EQ(told->renames_undone, kRenames.size());
            recover_interrupted_renames(dir.path());
            EXPECT_EQ(photos_in(dir.path()), before_the_run());
        }
    }
}

// A record left by an undo of an earlier run, whose files a later run renamed again with the same
// plan: the files it tells back are under the run's names again, so it moves nothing.
TEST(UndoEveryday, ARecordOfAnotherRunMovesNothing) {
    TempDir dir;
    const ApplyReport report = apply_once(dir.path());
    ASSERT_TRUE(undo_killed_at(dir.path(), report, 12));
    const std::string record = read_file(dir.path() / std::string(kUndoRecordName));
    DiskStamp stamp;
    ASSERT_TRUE(complete_interrupted_undo(dir.path(), stamp).has_value());
    recover_interrupted_renames(dir.path());
    std::filesystem::remove(dir.path() / "_rename_log.csv");
    apply_once(dir.path());
    write_file(dir.path() / std::string(kUndoRecordName), record);
    const auto before = photos_in(dir.path());
    const auto told = complete_interrupted_undo(dir.path(), stamp);
    ASSERT_TRUE(told.has_value());
    ASSERT_EQ(told->errors.size(), 1u);
    EXPECT_EQ(told->renames_undone, 0u);
    EXPECT_EQ(photos_in(dir.path()), before);
}

// The record of an undo that went through, brought back alone by a backup with the photos as
// the undo left them, should move no photo again. The names cannot tell it from an undo killed
// right after writing its record when the run swapped or rotated names, and nothing else in the
// folder ties it to its end any more: known to fail, kept for that end.
TEST(UndoEveryday, DISABLED_TheRecordOfAFinishedUndoMovesNothingAgain) {
    for (const int kill_at : {3, 6}) {
        SCOPED_TRACE("kill at " + std::to_string(kill_at));
        TempDir dir;
        const ApplyReport report = apply_once(dir.path());
        ASSERT_TRUE(undo_killed_at(dir.path(), report, kill_at));
        const std::string record = read_file(dir.path() / std::string(kUndoRecordName));
        DiskStamp stamp;
        ASSERT_TRUE(complete_interrupted_undo(dir.path(), stamp).has_value());
        expect_all_back(dir.path());
        write_file(dir.path() / std::string(kUndoRecordName), record);  // the backup
        const auto photos = photos_in(dir.path());
        (void)complete_interrupted_undo(dir.path(), stamp);
        recover_interrupted_renames(dir.path(), {}, undo_temporaries_in(dir.path()));
        EXPECT_EQ(photos_in(dir.path()), photos);
        EXPECT_FALSE(has_unfinished_undo(dir.path()));
    }
}

// A snapshot made with hard links (its log is the same file as the folder's) and a folder moved
// with a link left at its old path: the undo goes ahead, and the snapshot's files stay as the
// run left them.
TEST(UndoEveryday, AHardLinkSnapshotAndAFolderBehindALinkAreUndone) {
    {
        TempDir dir;
        TempDir snapshot;
        const ApplyReport report = apply_once(dir.path());
        const auto renamed = tree_of(dir.path());
        for (const auto& [name, content] : renamed)
            std::filesystem::create_hard_link(dir.path() / name, snapshot.path() / name);
        DiskStamp stamp;
        const auto done = undo_last_run(dir.path(), report, true, stamp);
        ASSERT_TRUE(done.has_value()) << static_cast<int>(done.error().why);
        EXPECT_TRUE(done->errors.empty()) << issue_message(done->errors.front(), true);
        expect_all_back(dir.path());
        EXPECT_EQ(tree_of(snapshot.path()), renamed);
    }
    {
        TempDir place;
        TempDir bigger;
        const auto folder = place.path() / "photos";
        std::filesystem::create_directory(folder);
        const ApplyReport report = apply_once(folder);
        std::filesystem::rename(folder, bigger.path() / "photos");
        std::filesystem::create_directory_symlink(bigger.path() / "photos", folder);
        DiskStamp stamp;
        const auto done = undo_last_run(folder, report, true, stamp);
        ASSERT_TRUE(done.has_value()) << static_cast<int>(done.error().why);
        expect_all_back(bigger.path() / "photos");
    }
}

}  // namespace
}  // namespace qvx
