// A folder renamed end to end through the commands: open, scan, prepare, apply in each mode and
// with each clash answer, then undo, finalise and clean up, with the folder's content compared
// before and after every step.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/rename/heic_convert.hpp"
#include "app/rename/testing/flow_folder.hpp"
#include "app/shell/language.hpp"
#include "qvx-core/run_record.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;

using Files = std::map<std::string, std::string>;

// Takes one occurrence of each given value out of the set, so equal contents of two files count
// separately. Every value must be in the set: `erase` may not be given the end iterator that
// `find` returns for an absent one.
std::multiset<std::string> minus(std::multiset<std::string> set,
                                 std::initializer_list<std::string> gone) {
    for (const std::string& v : gone)
        set.erase(set.find(v));
    return set;
}

// One run of the parameterised test: what is asked of the apply, and what the folder may lack
// afterwards. The names in both lists are those from before the run, since the test looks them up
// in its first snapshot.
struct FlowCase {
    const char* name;
    // "copy" selects the copy checks; any other value is checked as a rename run.
    const char* mode;
    // Sent as the answer for IMG_0006.JPG, the one clash in the flow folder.
    const char* resolution;
    bool delete_converted;
    // Contents the run deletes by design (clash answers, HEIC deletion).
    std::vector<const char*> deleted;
    // Relative names that do not come back on undo.
    std::vector<const char*> gone_after_undo;
    // The count undo must report. In each case below it equals the length of `gone_after_undo`.
    std::uint64_t unrecoverable;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const FlowCase& c, std::ostream* os) {
    *os << c.name;
}

class RenameFlowModes : public ::testing::TestWithParam<FlowCase> {};

// Compares contents as a multiset, because the run changes the names: the expected set starts from
// the first snapshot, loses what the answers give up and gains the converted JPEG and, in copy
// mode, the copies. After the undo, names and contents together must match the snapshot again.
TEST_P(RenameFlowModes, LosesOnlyWhatTheAnswersGiveUpAndUndoRestoresTheRest) {
    const FlowCase& c = GetParam();
    // The cases use prepare's defaults and expect one conversion, so without a decoder they cannot
    // hold.
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    RenameFixture f;
    ASSERT_TRUE(make_flow_folder(f.folder()));
    const Files before = contents(f.folder());
    const std::string heic = before.at("IMG_0004.HEIC");

    open_and_scan(f);
    const Json plan = prepare(f);
    // The incoming photo's dated name is already taken by another file. The plan proposes
    // keepBoth; the answer sent with the apply below replaces that, matched by the old name.
    ASSERT_EQ(plan["duplicates"], Json::array({{{"existing", "20231114_222000.jpg"},
                                                {"old", "IMG_0006.JPG"},
                                                {"new", "20231114_222000.jpg"},
                                                {"resolution", "keepBoth"}}}));
    const Json done =
        apply(f, {{"mode", c.mode},
                  {"resolutions", {{{"old", "IMG_0006.JPG"}, {"resolution", c.resolution}}}},
                  {"deleteConvertedOriginals", c.delete_converted}});
    ASSERT_EQ(done["error"], nullptr) << done;
    const Json& summary = done["summary"];
    EXPECT_EQ(summary["errors"], Json::array());
    EXPECT_EQ(summary["mode"], c.mode);
    EXPECT_EQ(summary["converted"], 1);
    EXPECT_EQ(summary["missing"], 1);
    // The event carries counts; the lists of files come with the summary command.
    for (const char* list :
         {"renamedPairs", "copiedPairs", "convertedPairs", "movedJunk", "missingFiles"})
        EXPECT_FALSE(summary.contains(list)) << list;
    // The same summary, now asked for by command, holds the lists that the event leaves out.
    const Json full = ok_value(f, "qvx_rename_summary");
    EXPECT_EQ(full["missingFiles"], Json({"broken.jpg"}));
    EXPECT_EQ(full["convertedPairs"].size(), 1u);
    // A copy run must list six pairs: the five JPGs named further down and the JPEG made from the
    // HEIC. In rename mode the list is checked against the run's own count, since the clash answer
    // may change it.
    EXPECT_EQ(full[std::string_view(c.mode) == "copy" ? "copiedPairs" : "renamedPairs"].size(),
              std::string_view(c.mode) == "copy" ? 6u : summary["renamed"].get<std::size_t>());

    Files after = contents(f.folder());
    after.erase(std::string(kRunRecordName));  // a copy run's record stays for its finalise
    std::multiset<std::string> expected = values(before);
    // Here `before` supplies the bytes that belonged to each name, so a deleted file is subtracted
    // by content.
    for (const char* name : c.deleted)
        expected = minus(std::move(expected), {before.at(name)});
    // The converted bytes cannot be known in advance, so they are taken from the result and added
    // to the expected set. This proves that there is one JPEG, not what it shows; a second one
    // would make the comparison of the sets fail.
    std::string jpeg;
    for (const auto& [name, bytes] : after)
        if (is_jpeg(bytes))
            jpeg = bytes;
    ASSERT_FALSE(jpeg.empty()) << "the HEIC became a JPEG";
    expected.insert(jpeg);
    // A copy run doubles the five JPGs: each content is expected once more, and each original must
    // still be under its old name. With the JPEG added above, that makes the six copies counted
    // below.
    if (std::string_view(c.mode) == "copy") {
        // Every original stays; the copies add the renamed files' contents.
        for (const char* name :
             {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_E0005.JPG", "IMG_0006.JPG"}) {
            expected.insert(before.at(name));
            EXPECT_EQ(after.at(name), before.at(name)) << name;
        }
        EXPECT_EQ(summary["copied"], 6);
        EXPECT_EQ(summary["renamed"], 0);
        EXPECT_EQ(summary["copyFolder"], (f.folder() / "renomeados").string());
        // The incoming file gets the plain dated name here, as the existing file of that name lies
        // outside the copy folder. That is why a copy run has no use for the clash answer.
        EXPECT_EQ(after.at("renomeados/20231114_222000.jpg"), "incoming");
    } else {
        EXPECT_EQ(summary["copyFolder"], nullptr);
        // The two files set aside are the movie of the Live Photo and the unedited version of an
        // edited photo.
        EXPECT_EQ(summary["moved"], 2);
    }
    EXPECT_EQ(values(after), expected);
    // This file keeps its name in both modes: it was there under it before the run and must not be
    // renamed again.
    EXPECT_EQ(after.at("stamped.jpg"), "renamed before");

    const Json undo = ok_value(f, "qvx_rename_undo");
    // An undo that cannot bring a file back reports it in `unrecoverable`, not as an error. In
    // RenameKeepExistingDeletingHeic that count is 2, the incoming duplicate and the HEIC, of
    // which `convertedOriginals` accounts for 1.
    EXPECT_EQ(undo["errors"], Json::array());
    EXPECT_EQ(undo["unrecoverable"], c.unrecoverable);
    // The HEIC deleted after its conversion is told apart from the duplicates the apply resolved.
    const bool heic_gone = std::string_view(c.mode) == "rename" && c.delete_converted;
    EXPECT_EQ(undo["convertedOriginals"], heic_gone ? 1 : 0);
    Files restored = contents(f.folder());
    // When the HEIC was kept, undo must remove the JPEG itself, so no allowance is made and a JPEG
    // left behind fails the comparison.
    if (std::string_view(c.mode) == "rename" && c.delete_converted)
        restored.erase("20231114_221520.jpg");  // the JPEG is all that is left of the HEIC
    Files expected_back = before;
    for (const char* name : c.gone_after_undo)
        expected_back.erase(name);
    EXPECT_EQ(restored, expected_back);
    // The summary outlives the undo and is marked instead of being dropped.
    EXPECT_EQ(ok_value(f, "qvx_rename_summary")["undone"], true);
}

// The cases cover each clash answer in rename mode, one of them with the HEIC deleted too. The
// last gives a copy run an answer that would cost a file in rename mode and expects no loss. The
// lambda makes `name` part of the test's name, so it must be unique and hold just letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    AnswersAndModes, RenameFlowModes,
    ::testing::Values(FlowCase{"RenameKeepBoth", "rename", "keepBoth", false, {}, {}, 0},
                      FlowCase{"RenameKeepExistingDeletingHeic",
                               "rename",
                               "keepExisting",
                               true,
                               {"IMG_0006.JPG", "IMG_0004.HEIC"},
                               {"IMG_0006.JPG", "IMG_0004.HEIC"},
                               2},
                      FlowCase{"RenameKeepIncoming",
                               "rename",
                               "keepIncoming",
                               false,
                               {"20231114_222000.jpg"},
                               {"20231114_222000.jpg"},
                               1},
                      FlowCase{"CopyIgnoresTheAnswers", "copy", "keepIncoming", false, {}, {}, 0}),
    [](const auto& test) { return std::string(test.param.name); });

// Follows single files by name, where the parameterised test looks at the contents as a whole.
// Conversion is off, so this runs without a HEIC decoder.
TEST(RenameFlow, KeepBothGivesTheIncomingFileAFreeName) {
    RenameFixture f;
    ASSERT_TRUE(make_flow_folder(f.folder()));
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    const Json done = apply(f, {{"mode", "rename"}});  // no answers: keepBoth
    const Files after = contents(f.folder());
    EXPECT_EQ(after.at("20231114_222000.jpg"), "existing");
    // A clash with a file already in the folder is numbered with `_dup2`, while the burst shots
    // below, which share one second, get `_1` and `_2`. The existing file keeps its name.
    EXPECT_EQ(after.at("20231114_222000_dup2.jpg"), "incoming");
    EXPECT_EQ(after.at("20231114_221420_1.jpg"), "burst 1");
    EXPECT_EQ(after.at("20231114_221420_2.jpg"), "burst 2");
    // Set-aside files keep their original names inside the sub-folder.
    EXPECT_EQ(after.at("_originais_livephoto/IMG_0001.MOV"), "live movie");
    EXPECT_EQ(after.at("_originais_livephoto/IMG_0005.JPG"), "unedited");
    EXPECT_EQ(done["summary"]["moved"], 2);
    EXPECT_EQ(ok_value(f, "qvx_rename_summary")["movedJunk"],
              Json({"IMG_0001.MOV", "IMG_0005.JPG"}));
    // The renamed file carries a mark, by which a later run can tell that it was renamed before.
    EXPECT_TRUE(has_renamed_stamp(f.folder() / "20231114_221320.jpg"));
}

// Walks through the states of a run: applied, undone, without a plan, prepared again, applied
// again. Each step out of turn must be refused with its own error.
TEST(RenameFlow, ASecondApplyWaitsForAnUndoAndANewPrepare) {
    RenameFixture f;
    ASSERT_TRUE(make_flow_folder(f.folder()));
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    apply(f, {{"mode", "rename"}});
    const host::Answer again = f.invoke("qvx_rename_apply", {{"mode", "rename"}});
    EXPECT_EQ(again.value,
              Json({{"code", "invalidArgument"}, {"message", "Argumento inválido: applied"}}));
    ok_value(f, "qvx_rename_undo");
    // Six renames are the five JPGs and the HEIC, which keeps its format with conversion off; the
    // two returned files are those set aside.
    EXPECT_EQ(f.activity_lines().back(),
              "[INFO] desfazer em " + f.folder().string() +
                  ": 6 revertido(s), 2 devolvido(s) da subpasta, 0 sem volta, 0 erro(s)");
    EXPECT_EQ(f.invoke("qvx_rename_undo").value["message"], "Argumento inválido: undo");
    // The plan belonged to the folder as the undone run found it: a new prepare comes first.
    EXPECT_EQ(f.invoke("qvx_rename_apply", {{"mode", "copy"}}).value["code"], "noPlan");
    prepare(f, {{"convertHeic", false}});
    const Json done = apply(f, {{"mode", "copy"}});
    EXPECT_EQ(done["error"], nullptr);
    // The new run has a summary of its own, so the mark of the earlier undo must not carry over.
    EXPECT_EQ(done["summary"]["undone"], false);
}

// Takes a copy run through finalise, which puts the copies in place of their originals, and then
// clean-up, which deletes the log and the set-aside files for good. The contents are compared
// after both, as neither step can be undone.
TEST(RenameFlow, FinaliseMakesACopyRunFinalAndCleanUpRemovesItsTraces) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    RenameFixture f;
    ASSERT_TRUE(make_flow_folder(f.folder()));
    const Files before = contents(f.folder());
    open_and_scan(f);
    prepare(f, {{"convertHeic", true}, {"organization", "byYearMonth"}});
    const Json done = apply(f, {{"mode", "copy"}, {"deleteConvertedOriginals", false}});
    EXPECT_EQ(done["summary"]["copied"], 6);
    const Files copied = contents(f.folder());
    EXPECT_EQ(copied.at("renomeados/2023/11/20231114_221320.jpg"), "live still");

    const Json report = ok_value(f, "qvx_rename_finalize_copy");
    // Five originals go, each replaced by its copy. The HEIC is not among them, since its only
    // copy is a JPEG: it stays, under a dated .heic name. So seven files are promoted: five
    // copies, the JPEG and the HEIC.
    EXPECT_EQ(
        report,
        Json({{"deletedOriginals", 5}, {"promoted", 7}, {"moved", 2}, {"errors", Json::array()}}));
    const Files final_files = contents(f.folder());
    EXPECT_FALSE(stdfs::exists(f.folder() / "renomeados"));
    // Sorting by month puts the incoming file in another folder than the existing one, so both can
    // have the same name and no `_dup2` is needed.
    EXPECT_EQ(final_files.at("2023/11/20231114_222000.jpg"), "incoming");
    EXPECT_EQ(final_files.at("20231114_222000.jpg"), "existing");
    EXPECT_EQ(final_files.at("_originais_livephoto/IMG_0005.JPG"), "unedited");
    EXPECT_EQ(final_files.at("2023/11/20231114_221520.heic"), before.at("IMG_0004.HEIC"));
    // Each original's content must still occur as often as before, with the JPEG as the one
    // addition. The JPEG's bytes come from the snapshot taken before finalising, so promotion may
    // not alter them.
    std::multiset<std::string> expected = values(before);
    expected.insert(copied.at("renomeados/2023/11/20231114_221520.jpg"));
    EXPECT_EQ(values(final_files), expected) << "originals went only for their promoted copies";

    // Finalising ends the copy run: it can neither be repeated nor undone.
    EXPECT_EQ(f.invoke("qvx_rename_finalize_copy").value["message"], "Argumento inválido: mode");
    EXPECT_EQ(f.invoke("qvx_rename_undo").value["message"], "Argumento inválido: undo");

    EXPECT_EQ(ok_value(f, "qvx_rename_cleanup"), Json({{"errors", Json::array()}}));
    EXPECT_FALSE(stdfs::exists(f.folder() / "_rename_log.csv"));
    EXPECT_FALSE(stdfs::exists(f.folder() / "_originais_livephoto"));
    // Clean-up may cost exactly the two set-aside contents and nothing else.
    EXPECT_EQ(values(contents(f.folder())),
              minus(expected, {std::string("live movie"), std::string("unedited")}));

    const auto lines = f.activity_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[INFO] cópias conferidas em " + f.folder().string() +
                                ": 5 original(is) apagado(s), 7 promovido(s), 0 erro(s)");
}

// The refusals come in the order of the workflow: noScan before a scan, noSummary before an apply,
// and an invalid `mode` once the finished run was a rename.
TEST(RenameFlow, FinaliseIsOnlyForACopyRun) {
    RenameFixture f;
    ASSERT_TRUE(make_flow_folder(f.folder()));
    EXPECT_EQ(f.invoke("qvx_rename_finalize_copy").value["code"], "noScan");
    open_and_scan(f);
    EXPECT_EQ(f.invoke("qvx_rename_finalize_copy").value["code"], "noSummary");
    prepare(f, {{"convertHeic", false}});
    apply(f, {{"mode", "rename"}});
    EXPECT_EQ(f.invoke("qvx_rename_finalize_copy").value,
              Json({{"code", "invalidArgument"}, {"message", "Argumento inválido: mode"}}));
}

// The undo has already returned the set-aside files, so clean-up must leave the folder's contents
// exactly as they are.
TEST(RenameFlow, CleanUpAfterAnUndoDeletesOnlyTheLog) {
    RenameFixture f;
    ASSERT_TRUE(make_flow_folder(f.folder()));
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    apply(f, {{"mode", "rename"}});
    ok_value(f, "qvx_rename_undo");
    const Files undone = contents(f.folder());
    EXPECT_EQ(ok_value(f, "qvx_rename_cleanup"), Json({{"errors", Json::array()}}));
    EXPECT_FALSE(stdfs::exists(f.folder() / "_rename_log.csv"));
    EXPECT_EQ(contents(f.folder()), undone);
    // Again: the log is already gone, which is no error.
    EXPECT_EQ(ok_value(f, "qvx_rename_cleanup"), Json({{"errors", Json::array()}}));
}

// Two separate folders are used because each clean-up ends its run. In the first, the extra files
// are ones the system makes by itself, which do not keep the set-aside folder alive; in the
// second, one file differs in case alone and does.
TEST(RenameFlow, CleanUpKeepsASetAsideFolderThatHoldsOtherFiles) {
    RenameFixture f;
    ASSERT_TRUE(make_flow_folder(f.folder()));
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    apply(f, {{"mode", "rename"}});
    const stdfs::path junk = f.folder() / "_originais_livephoto";
    put_file(junk / "Thumbs.db", "t");
    put_file(junk / "desktop.ini", "d");
    EXPECT_EQ(ok_value(f, "qvx_rename_cleanup"), Json({{"errors", Json::array()}}));
    EXPECT_FALSE(stdfs::exists(junk)) << "only system files were left";

    RenameFixture g;
    ASSERT_TRUE(make_flow_folder(g.folder()));
    open_and_scan(g);
    prepare(g, {{"convertHeic", false}});
    apply(g, {{"mode", "rename"}});
    const stdfs::path junk2 = g.folder() / "_originais_livephoto";
    put_file(junk2 / "thumbs.db", "t");  // not the system file's exact name
    EXPECT_EQ(ok_value(g, "qvx_rename_cleanup"), Json({{"errors", Json::array()}}));
    // The set-aside files are still deleted from a folder that has to stay; just the foreign file
    // is left.
    EXPECT_EQ(contents(junk2), (Files{{"thumbs.db", "t"}}));
}

// Opens the folder by hand instead of with `open_and_scan`, to limit it to two files in a
// sub-folder.
TEST(RenameFlow, CleanUpFindsSetAsideFilesInTheirSubFolderInEitherLanguage) {
    RenameFixture f;
    put_file(f.folder() / "trip" / "IMG_0001.JPG", "live still", kT);
    put_file(f.folder() / "trip" / "IMG_0001.MOV", "live movie", kT);
    ASSERT_TRUE(
        f.invoke("qvx_folder_open", {{"folder", f.folder().string()},
                                     {"onlyFiles", {"trip/IMG_0001.JPG", "trip/IMG_0001.MOV"}}})
            .ok);
    ASSERT_TRUE(f.invoke("qvx_folder_scan", {{"kinds", {"photo", "video"}}}).ok);
    f.wait_done(kScanDoneEvent);
    prepare(f, {{"convertHeic", false}});
    const Json done = apply(f, {{"mode", "rename"}});
    EXPECT_EQ(ok_value(f, "qvx_rename_summary")["movedJunk"], Json({"trip/IMG_0001.MOV"}));
    // The set-aside folder is made beside the file it came from, not at the top of the chosen
    // folder.
    EXPECT_TRUE(stdfs::exists(f.folder() / "trip" / "_originais_livephoto" / "IMG_0001.MOV"));

    // The apply ran under the Portuguese name. Changing the language before the clean-up shows
    // that it also finds a folder named in the other language.
    shell::override_ui_language(true);  // looks for "_livephoto_originals" first
    EXPECT_EQ(ok_value(f, "qvx_rename_cleanup"), Json({{"errors", Json::array()}}));
    EXPECT_FALSE(stdfs::exists(f.folder() / "trip" / "_originais_livephoto"));
    EXPECT_EQ(contents(f.folder()), (Files{{"trip/20231114_221320.jpg", "live still"}}));
}

TEST(RenameFlow, ALogThatCannotBeDeletedIsOneError) {
    RenameFixture f;
    shell::override_ui_language(true);
    put_file(f.folder() / "a.jpg", "a", kT);
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    apply(f, {{"mode", "rename"}});
    // The real log has to go first, as a folder cannot be created where a file has that name.
    stdfs::remove(f.folder() / "_rename_log.csv");
    stdfs::create_directories(f.folder() / "_rename_log.csv");  // unlink refuses a folder
    const Json errors = ok_value(f, "qvx_rename_cleanup")["errors"];
    // Must stop the test on failure: indexing an empty constant array below would be undefined.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["op"], "log");
    EXPECT_EQ(errors[0]["path"], "");
    EXPECT_TRUE(errors[0]["message"].get<std::string>().starts_with("log: ")) << errors;
    EXPECT_TRUE(stdfs::is_directory(f.folder() / "_rename_log.csv"));
}

// Holds a running copy still with a named pipe, so that the reset is certain to meet a busy job
// without any sleeping or timing.
TEST(RenameFlow, ResetDuringAnApplyIsRefusedSoTheRunKeepsItsSummary) {
    RenameFixture f;
    ASSERT_TRUE(make_flow_folder(f.folder()));
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    // The copy of this source waits until the test writes into it, so the reset surely comes
    // while the job runs.
    const stdfs::path gate = f.folder() / "IMG_0002.JPG";
    // The swap comes after prepare, so the plan was made from the regular file. The file has to be
    // removed first, because `mkfifo` fails on an existing name.
    stdfs::remove(gate);
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Started with `invoke`, which returns at once. The `apply` helper waits for the end of the
    // run, which cannot come before the pipe is written to.
    const host::Answer started = f.invoke("qvx_rename_apply", {{"mode", "copy"}});
    ASSERT_TRUE(started.ok);
    const host::Answer reset = f.invoke("qvx_rename_reset");
    EXPECT_FALSE(reset.ok);
    EXPECT_EQ(reset.value["code"], "busy");
    {
        // Opening a pipe for writing blocks until a reader has it open, so this line hangs if the
        // job never gets to the file. Leaving the block closes the writer; the reader then sees
        // the end of an empty file, which still counts as copied.
        std::ofstream writer(gate);  // opens once the job reads, then ends its copy
    }
    const Json done = f.wait_done(kApplyDoneEvent);
    EXPECT_EQ(done["error"], nullptr);
    EXPECT_EQ(done["summary"]["copied"], 6) << done;
    EXPECT_EQ(ok_value(f, "qvx_rename_summary")["copied"], 6);
    // Undo still has its record.
    EXPECT_EQ(ok_value(f, "qvx_rename_undo")["renamesUndone"], 6);
    // With no job running the same reset succeeds, and after it the commands below answer as if
    // nothing had ever been scanned.
    EXPECT_EQ(ok_value(f, "qvx_rename_reset"), nullptr);
    for (const char* command :
         {"qvx_rename_undo", "qvx_rename_cleanup", "qvx_rename_finalize_copy", "qvx_review_get"})
        EXPECT_EQ(f.invoke(command).value["code"], "noScan") << command;
}

TEST(RenameFlow, EditedNamesForFilesWithoutADate) {
    RenameFixture f;
    ASSERT_TRUE(make_flow_folder(f.folder()));
    EXPECT_EQ(f.invoke("qvx_rename_ignored", {{"pairs", Json::array()}}).value["code"], "noScan");
    open_and_scan(f);
    // An empty list is no error once a scan exists.
    EXPECT_EQ(ok_value(f, "qvx_rename_ignored", {{"pairs", Json::array()}}),
              Json({{"renamed", Json::array()}, {"errors", Json::array()}}));
    // One pair is an object and the other a two-element array, the two forms `record_fields`
    // reads. The blanks around the new name are trimmed. The dated file is passed over without an
    // entry in either list.
    const Json report = ok_value(
        f, "qvx_rename_ignored",
        {{"pairs", {{{"old", "broken.jpg"}, {"new", " link.jpg "}}, {"IMG_0002.JPG", "x.jpg"}}}});
    EXPECT_EQ(report, Json({{"renamed", {{{"old", "broken.jpg"}, {"new", "link.jpg"}}}},
                            {"errors", Json::array()}}));
    // `is_symlink` looks at the link itself, so this shows that the link was renamed and not
    // replaced by its target.
    EXPECT_TRUE(stdfs::is_symlink(f.folder() / "link.jpg"));
    EXPECT_TRUE(stdfs::exists(f.folder() / "IMG_0002.JPG")) << "a dated file is not renamed here";
    std::ifstream log(f.folder() / "_rename_log.csv");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("rename,broken.jpg,link.jpg"), std::string::npos) << text;
}

TEST(RenameFlow, ACopyThatExistsAlreadyIsReportedAndTheRestIsCopied) {
    RenameFixture f;
    shell::override_ui_language(true);
    ASSERT_TRUE(make_flow_folder(f.folder()));
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    // Written after prepare, so the plan knows nothing of it and the copy itself has to notice
    // that the name is taken.
    put_file(f.folder() / "renamed" / "20231114_221320.jpg", "there before");
    const Json summary = apply(f, {{"mode", "copy"}})["summary"];
    // One of six copies fails and the other five are still made.
    EXPECT_EQ(summary["copied"], 5);
    EXPECT_EQ(summary["errors"], Json::array({{{"op", "copy"},
                                               {"path", "IMG_0001.JPG"},
                                               {"message",
                                                "copy IMG_0001.JPG: already exists: "
                                                "renamed/20231114_221320.jpg"}}}));
    EXPECT_EQ(contents(f.folder() / "renamed").at("20231114_221320.jpg"), "there before");
    std::ifstream log(f.folder() / "_rename_log.csv");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    // The refused copy has a row in the log as well, so a row alone does not prove that the file
    // was copied.
    EXPECT_NE(text.find("copy,IMG_0001.JPG,renamed/20231114_221320.jpg"), std::string::npos);

    // The activity log stays Portuguese: the end line, then one ERRO line per problem.
    const auto lines = f.activity_lines();
    // The three lines read from the end below need at least three entries; fewer would index
    // before the start.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2],
              "[INFO] fim: renomear arquivos de uma pasta do computador · 0 renomeado(s), 5 "
              "copiado(s), 0 convertido(s), 0 de Live Photo separado(s), 1 sem data, 1 erro(s)");
    EXPECT_EQ(lines.back(), "[ERRO] copiar IMG_0001.JPG: já existe renamed/20231114_221320.jpg");
    EXPECT_EQ(lines[lines.size() - 3],
              "[INFO] início: renomear arquivos de uma pasta do computador · origem: " +
                  f.folder().string() + " · destino: " + (f.folder() / "renamed").string() +
                  " · modo: cópia para subpasta · arquivos: 6 · converter HEIC para JPG: não · "
                  "organizar em subpastas: none");
}

// A kill between a HEIC's rename (with its mark) and its JPEG leaves it renamed and marked but
// never converted. With conversion asked, the next run converts it (and, when converted
// originals go, then deletes it); it is not skipped as renamed before.
TEST(RenameFlow, AMarkedHeicWithoutItsJpegIsConvertedByTheNextRun) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoder on this machine";
    // Each round has its own folder, as the first one leaves a converted file behind.
    for (const bool delete_converted : {false, true}) {
        SCOPED_TRACE(delete_converted ? "originals deleted" : "originals kept");
        RenameFixture f;
        const std::string heic = small_heic();
        ASSERT_FALSE(heic.empty());
        const stdfs::path left = f.folder() / "20231114_221320.heic";
        put_file(left, heic, kT);
        write_renamed_stamp(left);
        // Writing the mark reports nothing here, so it is read back: on a file system without
        // extended attributes the test has no case to check.
        if (!has_renamed_stamp(left))
            GTEST_SKIP() << "no extended attributes here";
        ASSERT_TRUE(f.invoke("qvx_folder_open", {{"folder", f.folder().string()}}).ok);
        // Counts the scan events already received, so that waiting for one more cannot be
        // satisfied by an older one.
        const std::size_t before = f.payloads(kScanDoneEvent).size();
        ASSERT_TRUE(f.invoke("qvx_folder_scan", {{"kinds", {"photo", "video"}}}).ok);
        f.wait_done(kScanDoneEvent, before + 1);
        const Json plan = prepare(f, {{"convertHeic", true}});
        // The mark alone would make the scan pass the file over; the missing JPEG is what brings
        // it back into the plan.
        EXPECT_EQ(plan["conversionCount"], 1) << plan;
        const Json done =
            apply(f, {{"mode", "rename"}, {"deleteConvertedOriginals", delete_converted}});
        EXPECT_EQ(done["summary"]["errors"], Json::array()) << done;
        EXPECT_TRUE(stdfs::is_regular_file(f.folder() / "20231114_221320.jpg"));
        // The HEIC must be there exactly when converted originals are kept.
        EXPECT_EQ(stdfs::exists(left), !delete_converted);
    }
}

}  // namespace
}  // namespace qvx::folder_rename
