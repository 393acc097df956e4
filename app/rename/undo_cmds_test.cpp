// Undo through the commands, as the page drives it: a chain (a photo takes the name an undated
// file gave up) and a swap come back whole, every name holding the bytes it held before the
// run; and an undo cut short midway is finished by the next opening of the folder, which says
// so in the activity log and in its answer. A record that cannot be written, a folder swapped
// for a link and a record from another folder change nothing and are told.
#include <gtest/gtest.h>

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
        for (int stop_at = 1; !ran_through; ++stop_at) {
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
    EXPECT_EQ(swapped.value["code"], "notFound") << swapped.value;
    EXPECT_EQ(contents(other), (Files{{"Viagem_20230702_120000.jpg", "theirs"}}));
    EXPECT_EQ(contents(moved), c.applied);

    stdfs::remove(f.folder());
    stdfs::rename(moved, f.folder());
    const Json undone = ok_value(f, "qvx_rename_undo");
    EXPECT_EQ(undone["errors"], Json::array()) << undone;
    EXPECT_EQ(contents(f.folder()), before);
    stdfs::remove_all(other);
}

// A folder copied while an undo was cut short carries its record: opening the copy renames and
// deletes nothing, says so once, and keeps the record aside for the user to see.
TEST(UndoCmds, OpeningACopyOfAFolderWithAnUndoCutShortChangesNothing) {
    const Case& c = kCases[1];
    RenameFixture f;
    put_case(f, c);
    apply_case(f, c);
    ASSERT_FALSE(undo_stopped_at(f, 1));  // the record is written, nothing moved
    const stdfs::path copy = f.folder().string() + ".copy";
    stdfs::copy(f.folder(), copy, stdfs::copy_options::recursive);
    Files copied = contents(copy);
    ASSERT_EQ(copied.erase(std::string(kUndoRecordName)), 1u);

    const Json info = ok_value(f, "qvx_folder_open", {{"folder", copy.string()}});
    ASSERT_TRUE(info.contains("undoCompleted")) << info;
    EXPECT_EQ(info["undoCompleted"]["renamesUndone"], 0) << info;
    ASSERT_EQ(info["undoCompleted"]["errors"].size(), 1u) << info;
    EXPECT_NE(info["undoCompleted"]["errors"][0]["message"].get<std::string>().find(
                  "posto de lado como .qvx-undo.aside"),
              std::string::npos)
        << info;
    EXPECT_EQ(info["recovered"], Json::array()) << info;
    Files after = contents(copy);
    EXPECT_EQ(after.erase(".qvx-undo.aside"), 1u);
    EXPECT_EQ(after, copied);
    const Json again = ok_value(f, "qvx_folder_open", {{"folder", copy.string()}});
    EXPECT_FALSE(again.contains("undoCompleted")) << again;
    stdfs::remove_all(copy);
}

}  // namespace
}  // namespace qvx::folder_rename
