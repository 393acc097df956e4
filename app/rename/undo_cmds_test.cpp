// Undo through the commands, as the page drives it: a chain (a photo takes the name an undated
// file gave up) and a swap come back whole, every name holding the bytes it held before the
// run; and an undo cut short midway is finished by the next opening of the folder, which says
// so in the activity log and in its answer. A record that cannot be written, a folder swapped
// for a link and a record of an earlier run change nothing and are told, and no new run starts
// while an undo is unfinished in the folder.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "app/rename/testing/flow_folder.hpp"
#include "qvx-core/undo.hpp"
#include "qvx-core/undo_record.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;
using Files = std::map<std::string, std::string>;

constexpr std::int64_t k20240302_113001 = 1'709'379'001;
constexpr std::int64_t k20230702_120000 = 1'688'299'200;

struct Case {
    const char* name;
    std::vector<std::tuple<std::string, std::string, std::int64_t>> files;
    Files applied;
};

const Case kCases[] = {
    {"chain",
     {{"IMG_0002.jpg", "taken 2024-03-02", k20240302_113001},
      {"Viagem_20240302_113001.jpg", "undated", k20230702_120000}},
     {{"Viagem_20240302_113001.jpg", "taken 2024-03-02"},
      {"Viagem_20230702_120000.jpg", "undated"}}},
    {"swap",
     {{"Viagem_20240302_113001.jpg", "one", k20230702_120000},
      {"Viagem_20230702_120000.jpg", "two", k20240302_113001}},
     {{"Viagem_20230702_120000.jpg", "one"}, {"Viagem_20240302_113001.jpg", "two"}}},
};

Files put_case(RenameFixture& f, const Case& c) {
    Files before;
    for (const auto& [name, bytes, time] : c.files) {
        put_file(f.folder() / name, bytes, time);
        before[name] = bytes;
    }
    return before;
}

void apply_case(RenameFixture& f, const Case& c) {
    open_and_scan(f);
    const Json plan = prepare(f, {{"convertHeic", false}, {"prefix", "Viagem"}});
    ASSERT_EQ(plan["renameCount"], 2) << plan;
    const Json done = apply(f, {{"mode", "rename"}});
    ASSERT_EQ(done["summary"]["renamed"], 2) << done;
    ASSERT_EQ(contents(f.folder()), c.applied);
}

TEST(UndoCmds, ChainAndSwapComeBackWithTheirBytes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RenameFixture f;
        const Files before = put_case(f, c);
        apply_case(f, c);

        const Json undone = ok_value(f, "qvx_rename_undo");
        EXPECT_EQ(undone["renamesUndone"], 2) << undone;
        EXPECT_EQ(undone["errors"], Json::array()) << undone;
        EXPECT_EQ(contents(f.folder()), before);
        // Both files are offered again.
        for (const auto& [name, bytes] : before)
            EXPECT_FALSE(has_renamed_stamp(f.folder() / name)) << name;
    }
}

struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("stopped") {}
};

// Undoes the folder's last run as the command does, stopped (as by a kill) at the given log
// step; answers whether the undo ran through before reaching it.
bool undo_stopped_at(RenameFixture& f, int stop_at) {
    ApplyReport report;
    {
        auto session = f.state().rename.lock();
        report = *(*session)->summary;
    }
    int count = 0;
    try {
        (void)undo_last_run(f.folder(), report, false, renamed_stamp_service(),
                            [&](std::string_view) {
                                if (++count == stop_at)
                                    throw Stopped();
                            });
        return true;
    } catch (const Stopped&) {
        return false;
    }
}

// The session with the run's report goes with the process; the next opening finishes the undo
// from what the folder holds, whatever step it stopped at.
TEST(UndoCmds, TheNextOpeningFinishesAnUndoStoppedAtAnyStep) {
    for (const Case& c : kCases) {
        bool ran_through = false;
        // The first step is the record's: an undo stopped before it has not begun.
        for (int stop_at = 2; !ran_through; ++stop_at) {
            SCOPED_TRACE(std::string(c.name) + ", stopped before step " + std::to_string(stop_at));
            ASSERT_LT(stop_at, 40);
            RenameFixture f;
            const Files before = put_case(f, c);
            apply_case(f, c);
            ran_through = undo_stopped_at(f, stop_at);
            if (ran_through)
                break;

            const Json info = ok_value(f, "qvx_folder_open", {{"folder", f.folder().string()}});
            EXPECT_EQ(contents(f.folder()), before);
            EXPECT_FALSE(stdfs::exists(f.folder() / std::string(kUndoRecordName)));
            EXPECT_EQ(info["recovered"], Json::array()) << info;
            ASSERT_TRUE(info.contains("undoCompleted")) << info;
            EXPECT_EQ(info["undoCompleted"]["renamesUndone"], 2) << info;
            EXPECT_EQ(info["undoCompleted"]["errors"], Json::array()) << info;
            const auto lines = f.activity_lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find("desfazer interrompido concluído em") != std::string::npos &&
                       line.ends_with(
                           ": 2 revertido(s), 0 devolvido(s) da subpasta, 0 sem volta, "
                           "0 erro(s)");
            })) << ::testing::PrintToString(lines);
            // The log says what was undone, each file once.
            std::ifstream in(f.folder() / "_rename_log.csv", std::ios::binary);
            const std::string log(std::istreambuf_iterator<char>(in), {});
            std::size_t undo_lines = 0;
            for (auto at = log.find("\nundo-rename,"); at != std::string::npos;
                 at = log.find("\nundo-rename,", at + 1))
                ++undo_lines;
            EXPECT_EQ(undo_lines, 2u) << log;
        }
    }
}

TEST(UndoCmds, AnUndoThatCannotKeepItsRecordOrItsFolderTouchesNothing) {
    const Case& c = kCases[1];
    RenameFixture f;
    const Files before = put_case(f, c);
    apply_case(f, c);

    // Something that is not our record stands at its name: a clear error, nothing renamed, and
    // the run can still be undone.
    stdfs::create_directory(f.folder() / std::string(kUndoRecordName));
    const host::Answer no_record = f.invoke("qvx_rename_undo");
    EXPECT_FALSE(no_record.ok);
    EXPECT_EQ(no_record.value["code"], "io") << no_record.value;
    EXPECT_EQ(contents(f.folder()), c.applied);
    stdfs::remove(f.folder() / std::string(kUndoRecordName));

    // The chosen folder moved away and a link to another folder put at its name.
    const stdfs::path moved = f.folder().string() + ".moved";
    const stdfs::path other = f.folder().string() + ".other";
    stdfs::create_directory(other);
    put_file(other / "Viagem_20230702_120000.jpg", "theirs", k20230702_120000);
    stdfs::rename(f.folder(), moved);
    stdfs::create_directory_symlink(other, f.folder());
    const host::Answer swapped = f.invoke("qvx_rename_undo");
    EXPECT_FALSE(swapped.ok);
    EXPECT_EQ(swapped.value["code"], "io") << swapped.value;
    EXPECT_NE(swapped.value["message"].get<std::string>().find("link"), std::string::npos)
        << swapped.value;
    EXPECT_EQ(contents(other), (Files{{"Viagem_20230702_120000.jpg", "theirs"}}));
    EXPECT_EQ(contents(moved), c.applied);

    stdfs::remove(f.folder());
    stdfs::rename(moved, f.folder());
    const Json undone = ok_value(f, "qvx_rename_undo");
    EXPECT_EQ(undone["errors"], Json::array()) << undone;
    EXPECT_EQ(contents(f.folder()), before);
    stdfs::remove_all(other);
}

// The folder made read-only where it stands (a bind mount of itself, remounted read-only), as a
// card with its lock switch on; writable again on `writable()` or at the end.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const stdfs::path& folder) : folder_(folder) {
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why_ = std::strerror(errno);
            return;
        }
        bound_ = true;
        if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
            0)
            why_ = std::strerror(errno);
    }
    ~ReadOnlyFolder() { writable(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    void writable() {
        if (bound_)
            ::umount2(folder_.c_str(), MNT_DETACH);
        bound_ = false;
    }
    const std::string& why_not() const { return why_; }

  private:
    stdfs::path folder_;
    bool bound_ = false;
    std::string why_;
};

Files without_record(Files files) {
    files.erase(std::string(kUndoRecordName));
    return files;
}

// An undo cut short that the opening cannot go on with (the folder read-only, or something the
// record cannot be written over) is told as not finished at every opening, in the interface's
// language, naming its record and saying that nothing else was changed; its files under
// temporary names wait for it instead of being given back by name under "_dupN" names. Once the
// folder can be written, the next opening finishes it.
bool has_temporary(const Files& files) {
    return std::any_of(files.begin(), files.end(),
                       [](const auto& file) { return file.first.starts_with(".tmp_rename_"); });
}

TEST(UndoCmds, AnUndoThatCannotGoOnIsToldAtEveryOpeningAndFinishedOnceItCan) {
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only folder" : "a folder at the record's temporary name");
        const Case& c = kCases[1];  // the swap: a file waits under a temporary name
        // Stopped at the first step that leaves a file under a temporary name.
        std::optional<RenameFixture> fixture;
        Files before, stopped;
        for (int stop_at = 1; !has_temporary(stopped); ++stop_at) {
            ASSERT_LT(stop_at, 10);
            fixture.emplace();
            before = put_case(*fixture, c);
            apply_case(*fixture, c);
            ASSERT_FALSE(undo_stopped_at(*fixture, stop_at));
            stopped = contents(fixture->folder());
        }
        RenameFixture& f = *fixture;

        std::optional<ReadOnlyFolder> locked;
        const stdfs::path blocker = f.folder() / std::string(kUndoRecordTmpName);
        if (read_only) {
            locked.emplace(f.folder());
            if (!locked->why_not().empty())
                GTEST_SKIP() << "cannot make a read-only folder here: " << locked->why_not();
        } else {
            stdfs::create_directory(blocker);
        }
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            const Json info = ok_value(f, "qvx_folder_open", {{"folder", f.folder().string()}});
            ASSERT_TRUE(info.contains("undoCompleted")) << info;
            const Json& undo = info["undoCompleted"];
            EXPECT_EQ(undo["unfinished"], true) << info;
            EXPECT_EQ(undo["record"], ".qvx-undo") << info;
            ASSERT_EQ(undo["errors"].size(), 1u) << info;
            const std::string message = undo["errors"][0]["message"];
            for (const char* part : {".qvx-undo", "Nada mais foi alterado", "_rename_log.csv",
                                     read_only ? "somente leitura" : "pasta com esse nome"})
                EXPECT_NE(message.find(part), std::string::npos) << part << ": " << message;
            EXPECT_EQ(info["recovered"], Json::array()) << info;
            EXPECT_EQ(without_record(contents(f.folder())), without_record(stopped));
        }

        if (read_only)
            locked->writable();
        else
            stdfs::remove(blocker);
        const Json info = ok_value(f, "qvx_folder_open", {{"folder", f.folder().string()}});
        EXPECT_EQ(info["undoCompleted"]["unfinished"], false) << info;
        EXPECT_EQ(info["undoCompleted"]["errors"], Json::array()) << info;
        EXPECT_EQ(contents(f.folder()), before);
    }
}

// A record left by an opening that could not go on (a read-only card), then the user tries to
// rename again, clean up or rename undated files by hand in the same program run: each is refused
// and told to let the undo finish first, nothing changes, and the next opening once the folder
// can be written finishes the undo.
TEST(UndoCmds, NoNewRunStartsWhileAnUndoIsUnfinished) {
    const Case& c = kCases[0];
    RenameFixture f;
    const Files before = put_case(f, c);
    apply_case(f, c);
    ASSERT_FALSE(undo_stopped_at(f, 2));
    {
        ReadOnlyFolder locked(f.folder());
        if (!locked.why_not().empty())
            GTEST_SKIP() << "cannot make a read-only folder here: " << locked.why_not();
        const Json info = ok_value(f, "qvx_folder_open", {{"folder", f.folder().string()}});
        EXPECT_EQ(info["undoCompleted"]["unfinished"], true) << info;
    }
    // Writable again; the user renames from the review that is still open.
    put_file(f.folder() / "IMG_0100.jpg", "taken 2023-07-02", k20230702_120000 + 60);
    const std::size_t scans = f.payloads(kScanDoneEvent).size();
    ASSERT_TRUE(f.invoke("qvx_folder_scan", {{"kinds", {"photo", "video"}}}).ok);
    f.wait_done(kScanDoneEvent, scans + 1);
    const Json plan = prepare(f, {{"convertHeic", false}, {"prefix", "Viagem"}});
    ASSERT_GE(plan["renameCount"], 1) << plan;
    const Files waiting = contents(f.folder());
    const std::vector<std::pair<const char*, Json>> runs = {
        {"qvx_rename_apply", {{"mode", "rename"}}},
        {"qvx_rename_ignored", {{"pairs", Json::array({{{"old", "x.jpg"}, {"new", "y.jpg"}}})}}}};
    for (const auto& [command, args] : runs) {
        SCOPED_TRACE(command);
        const host::Answer refused = f.invoke(command, args);
        ASSERT_FALSE(refused.ok) << refused.value;
        EXPECT_EQ(refused.value["code"], "busy") << refused.value;
        EXPECT_NE(refused.value["message"].get<std::string>().find("Deixe-o terminar primeiro"),
                  std::string::npos)
            << refused.value;
        EXPECT_EQ(contents(f.folder()), waiting);
    }

    RenameFixture next_start;  // the program started again
    const Json info = ok_value(next_start, "qvx_folder_open", {{"folder", f.folder().string()}});
    ASSERT_TRUE(info.contains("undoCompleted")) << info;
    EXPECT_EQ(info["undoCompleted"]["renamesUndone"], 2) << info;
    EXPECT_EQ(info["undoCompleted"]["errors"], Json::array()) << info;
    Files after = contents(f.folder());
    EXPECT_EQ(after.erase("IMG_0100.jpg"), 1u);
    EXPECT_EQ(after, before);
}

// A record brought back after a later run renamed its files again (a backup restored over the
// folder): the files it tells back are under the run's names, so the opening sets it aside and
// tells so, and moves nothing of the later run.
TEST(UndoCmds, ARecordOfAnEarlierRunNeverUndoesTheRunThatFollows) {
    const Case& c = kCases[0];
    RenameFixture f;
    put_case(f, c);
    apply_case(f, c);
    // Stopped with every file of the chain back, before its lines went into the log.
    ASSERT_FALSE(undo_stopped_at(f, 5));
    const std::string record = *fs::read_file(f.folder() / std::string(kUndoRecordName));
    (void)ok_value(f, "qvx_folder_open", {{"folder", f.folder().string()}});  // finishes it
    apply_case(f, c);  // the same plan again: a later run, which writes the log anew
    const Files later = contents(f.folder());
    std::ofstream(f.folder() / std::string(kUndoRecordName), std::ios::binary) << record;

    RenameFixture next_start;
    const Json info = ok_value(next_start, "qvx_folder_open", {{"folder", f.folder().string()}});
    ASSERT_TRUE(info.contains("undoCompleted")) << info;
    EXPECT_EQ(info["undoCompleted"]["renamesUndone"], 0) << info;
    ASSERT_EQ(info["undoCompleted"]["errors"].size(), 1u) << info;
    EXPECT_NE(info["undoCompleted"]["errors"][0]["message"].get<std::string>().find(
                  "posto de lado como .qvx-undo.aside"),
              std::string::npos)
        << info;
    Files after = contents(f.folder());
    EXPECT_EQ(after.erase(".qvx-undo.aside"), 1u);
    EXPECT_EQ(after, later);
}

// The log opened from the summary and saved again by an editor (CRLF line ends, no byte order
// mark, no last line feed) is still the run's: the undo goes ahead. A folder renamed after the
// apply is refused saying what to do, and named back the undo goes ahead.
TEST(UndoCmds, ALogSavedAgainOrAFolderNamedBackIsUndone) {
    const Case& c = kCases[1];
    RenameFixture f;
    const Files before = put_case(f, c);
    apply_case(f, c);
    const stdfs::path log = f.folder() / "_rename_log.csv";
    std::string text = *fs::read_file(log);
    text = text.substr(3, text.size() - 4);
    std::string crlf;
    for (const char ch : text)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    stdfs::remove(log);
    std::ofstream(log, std::ios::binary) << crlf;

    const stdfs::path renamed = f.folder().string() + " (2)";
    stdfs::rename(f.folder(), renamed);
    const host::Answer gone = f.invoke("qvx_rename_undo");
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.value["code"], "notFound") << gone.value;
    const std::string what_to_do = gone.value["message"];
    EXPECT_TRUE(what_to_do.find("give it back its name") != std::string::npos ||
                what_to_do.find("devolva o nome") != std::string::npos)
        << what_to_do;
    stdfs::rename(renamed, f.folder());

    const Json undone = ok_value(f, "qvx_rename_undo");
    EXPECT_EQ(undone["errors"], Json::array()) << undone;
    Files after = contents(f.folder());
    EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace qvx::folder_rename
