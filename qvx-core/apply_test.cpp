/*
 * Runs apply_plan on small real folders and compares what it leaves on disk, what its report says
 * and what the CSV log holds. The fixture's run turns rename pairs and junk names into a
 * ScanResult and hands over the fixture's stamp, converter, options and checkpoint, so a test sets
 * those before it calls run. Short contents such as "A" follow a file through its renames, and the
 * fake converter turns "h1" into "jpeg:h1", which tells a converted JPEG from a moved original.
 * The two table tests at the end check path helpers without a folder.
 */
#include "qvx-core/apply.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

using testing_support::FakeConverter;
using testing_support::read_file;
using Files = std::map<std::string, std::string>;
using Pairs = std::vector<RenamePair>;
using Names = std::vector<std::string>;

// The UTF-8 byte order mark. The log is compared byte for byte, so each expected text has to begin
// with it.
const std::string kBom = "\xEF\xBB\xBF";

struct ApplyFixture : testing_support::FolderTest {
    // Its `failing` set holds the names the converter is asked to read, which are the originals'
    // new names and not the ones in the plan.
    FakeConverter converter;
    ApplyOptions options;
    // Left empty unless a test assigns it. Tests that do so record or count the file operations
    // through it.
    ApplyCheckpoint checkpoint;

    // The one entry in `missing` is fixed here, so a report counts one missing file whatever the
    // plan is.
    ApplyReport run(const Pairs& renames, const Names& junk = {}) {
        ScanResult lists;
        lists.renames = renames;
        lists.junk = junk;
        lists.missing = {"nodate.txt"};
        return apply_plan(dir.path(), lists, options, ApplyServices{stamp, &converter, checkpoint});
    }
};

// Each content moves exactly one step: "A" lands on b, "B" on c, "C" on d, and S1 and S2 trade
// places. A rename done straight in plan order would meet b while it still holds "B".
TEST_F(ApplyFixture, SwapAndChainRenameWithoutIssues) {
    put({{"a", "A"}, {"b", "B"}, {"c", "C"}, {"s1.jpg", "S1"}, {"s2.jpg", "S2"}});
    const auto report =
        run({{"a", "b"}, {"b", "c"}, {"c", "d"}, {"s1.jpg", "s2.jpg"}, {"s2.jpg", "s1.jpg"}});
    EXPECT_TRUE(report.errors.empty());
    // files() leaves the log out of its result: _rename_log.csv is in the same folder by now, yet
    // no expected tree lists it.
    EXPECT_EQ(files(),
              (Files{{"b", "A"}, {"c", "B"}, {"d", "C"}, {"s2.jpg", "S1"}, {"s1.jpg", "S2"}}));
    EXPECT_EQ(report.renamed, 5u);
    EXPECT_EQ(report.renamed_pairs.size(), 5u);
    EXPECT_EQ(report.missing, 1u);
    EXPECT_EQ(report.log_path, dir.path() / "_rename_log.csv");
    EXPECT_FALSE(report.copy_mode);
    EXPECT_TRUE(report.originals_kept);
    EXPECT_EQ(stamp.marked.size(), 5u);
    // The log gives old and final names in plan order. The temporaries that chains and swaps pass
    // through never appear in it.
    EXPECT_EQ(log(), kBom +
                         "acao,original,destino\nrename,a,b\nrename,b,c\nrename,c,d\n"
                         "rename,s1.jpg,s2.jpg\nrename,s2.jpg,s1.jpg\n");
}

TEST_F(ApplyFixture, EmptyPlanStillWritesTheLog) {
    const auto report = run({});
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(log(), kBom + "acao,original,destino\n");
}

// taken.jpg is not a source of the plan, so nothing will free that name. IMG_1.jpg keeps its own
// name, while the unrelated rename of IMG_2.jpg still goes through and creates the folders
// 2024/07.
TEST_F(ApplyFixture, TargetTakenByAForeignFileKeepsTheOriginalName) {
    put({{"IMG_1.jpg", "1"}, {"taken.jpg", "foreign"}, {"IMG_2.jpg", "2"}});
    const auto report = run({{"IMG_1.jpg", "taken.jpg"}, {"IMG_2.jpg", "2024/07/x.jpg"}});
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0],
              (Issue{issue::OriginalNameKept{"o destino já existe"}, "IMG_1.jpg", OpKind::rename}));
    // The `false` asks for the Portuguese wording, which adds that the original name was kept.
    EXPECT_EQ(issue_message(report.errors[0], false),
              "renomear IMG_1.jpg: o destino já existe (nome original mantido)");
    EXPECT_EQ(files(),
              (Files{{"IMG_1.jpg", "1"}, {"taken.jpg", "foreign"}, {"2024/07/x.jpg", "2"}}));
    EXPECT_EQ(report.renamed_pairs, (Pairs{{"IMG_2.jpg", "2024/07/x.jpg"}}));
}

TEST_F(ApplyFixture, FailedPutBackLeavesTheTemporaryForRecovery) {
    // c takes a's old name before a's own rename fails, so a cannot go back.
    put({{"c", "C"}, {"a", "A"}, {"b", "foreign"}});
    const auto report = run({{"c", "a"}, {"a", "b"}});
    ASSERT_EQ(report.errors.size(), 1u);
    // The issue names the temporary, since that is where "A" is now, and it is a plain Text
    // because the claim that the original name was kept would be untrue here.
    EXPECT_EQ(report.errors[0],
              (Issue{issue::Text{"o destino já existe"}, ".tmp_rename_a", OpKind::rename}));
    EXPECT_EQ(files(), (Files{{"a", "C"}, {"b", "foreign"}, {".tmp_rename_a", "A"}}));
    // Recovery derives the old name a from .tmp_rename_a. That name now belongs to "C", so the
    // file comes back as a_dup2 and both contents survive.
    const auto recovered = recover_interrupted_renames(dir.path());
    EXPECT_EQ(recovered.recovered, (Names{"a_dup2"}));
    EXPECT_EQ(files(), (Files{{"a", "C"}, {"b", "foreign"}, {"a_dup2", "A"}}));
}

TEST_F(ApplyFixture, PhaseOneFailureDropsTheRename) {
    // a.jpg waits for b.jpg's name, so it needs its temporary, which a leftover holds.
    put({{"a.jpg", "A"}, {"b.jpg", "B"}, {".tmp_rename_a.jpg", "leftover"}});
    const auto report = run({{"a.jpg", "b.jpg"}, {"b.jpg", "c.jpg"}});
    ASSERT_EQ(report.errors.size(), 1u);
    // The flag translates the verb only; this reason is stored as text and stays in Portuguese.
    EXPECT_EQ(issue_message(report.errors[0], true), "rename a.jpg: o destino já existe");
    // b.jpg still leaves for c.jpg, so the name a.jpg wanted ends up free, but a.jpg stays where
    // it was. The leftover is neither overwritten nor removed.
    EXPECT_EQ(files(), (Files{{"a.jpg", "A"}, {"c.jpg", "B"}, {".tmp_rename_a.jpg", "leftover"}}));
}

TEST_F(ApplyFixture, OnlySwapsAndChainsGoThroughATemporary) {
    // A new name no source holds is taken in one rename; a leftover temporary is not in the way.
    put({{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.jpg", "C"}, {".tmp_rename_c.jpg", "leftover"}});
    std::vector<std::string> steps;
    // Records each operation as step and old name: "1:a.jpg" is the move to a temporary, "2:a.jpg"
    // the move to the final name.
    checkpoint = [&](ApplyStep step, std::string_view name) {
        steps.push_back(fmt::format("{}:{}", step == ApplyStep::phase1 ? 1 : 2, name));
    };
    const auto report = run({{"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}, {"c.jpg", "d/c.jpg"}});
    EXPECT_TRUE(report.errors.empty());
    // Both halves of the swap reach their temporaries before either takes its new name. c.jpg has
    // a step 2 only, which is why the leftover .tmp_rename_c.jpg does no harm.
    EXPECT_EQ(steps, (Names{"1:a.jpg", "1:b.jpg", "2:c.jpg", "2:a.jpg", "2:b.jpg"}));
    EXPECT_EQ(
        files(),
        (Files{
            {"a.jpg", "B"}, {"b.jpg", "A"}, {"d/c.jpg", "C"}, {".tmp_rename_c.jpg", "leftover"}}));
    EXPECT_EQ(report.renamed_pairs.size(), 3u);
}

TEST_F(ApplyFixture, ANewNameASourceHoldsInOtherLetterCaseGoesThroughATemporary) {
    // On a volume that ignores letter case, B.JPG is b.jpg until b.jpg has left.
    put({{"b.jpg", "B"}, {"x.jpg", "X"}});
    std::vector<std::string> steps;
    checkpoint = [&](ApplyStep step, std::string_view name) {
        steps.push_back(fmt::format("{}:{}", step == ApplyStep::phase1 ? 1 : 2, name));
    };
    const auto report = run({{"b.jpg", "c.jpg"}, {"x.jpg", "B.JPG"}});
    EXPECT_TRUE(report.errors.empty());
    // The new name B.JPG matches the source b.jpg once case is ignored, so x.jpg gets a step 1 on
    // a case-sensitive volume too. b.jpg heads for a name no source holds and moves in one step,
    // before x.jpg takes B.JPG.
    EXPECT_EQ(steps, (Names{"2:b.jpg", "1:x.jpg", "2:x.jpg"}));
    EXPECT_EQ(files(), (Files{{"c.jpg", "B"}, {"B.JPG", "X"}}));
}

TEST_F(ApplyFixture, DeletionsJunkAndLogLines) {
    put({{"given_up.jpg", "existing"},
         {"incoming.jpg", "incoming"},
         {"in2.jpg", "in2"},
         {"IMG_1.MOV", "live"},
         {"a/b/IMG_2.MOV", "live2"},
         {"folder.jpg/x", "keep"},
         {"=odd,name.jpg", "odd"}});
    // given_up.jpg has to be gone before incoming.jpg can take its name, so the deletions come
    // before the renames. folder.jpg is a directory with a file in it.
    options.existing_to_delete = {"given_up.jpg", "folder.jpg"};
    options.incoming_to_delete = {"in2.jpg"};
    options.english = true;
    const auto report = run({{"incoming.jpg", "given_up.jpg"}, {"=odd,name.jpg", "o.jpg"}},
                            {"IMG_1.MOV", "a/b/IMG_2.MOV", "gone.MOV"});
    // A folder is never deleted; a missing companion is reported as a move.
    ASSERT_EQ(report.errors.size(), 2u);
    // Errors come in the order of the work: the deletion first, then the move.
    EXPECT_EQ(report.errors[0].op, OpKind::delete_);
    EXPECT_EQ(report.errors[0].name, "folder.jpg");
    EXPECT_EQ(report.errors[1].op, OpKind::move);
    EXPECT_EQ(report.errors[1].name, "gone.MOV");
    // Each companion goes into a _livephoto_originals folder beside it, so a/b/IMG_2.MOV stays
    // under a/b and does not join the one at the top.
    EXPECT_EQ(files(), (Files{{"given_up.jpg", "incoming"},
                              {"o.jpg", "odd"},
                              {"_livephoto_originals/IMG_1.MOV", "live"},
                              {"a/b/_livephoto_originals/IMG_2.MOV", "live2"},
                              {"folder.jpg/x", "keep"}}));
    EXPECT_EQ(report.moved_files, (Names{"IMG_1.MOV", "a/b/IMG_2.MOV"}));
    EXPECT_EQ(report.moved, 2u);
    // The log holds the plan, so folder.jpg and gone.MOV have lines although both operations
    // failed. The name that starts with "=" gets an apostrophe in front, without which a
    // spreadsheet would read it as a formula, and its comma calls for the quotes.
    EXPECT_EQ(log(), kBom +
                         "acao,original,destino\n"
                         "delete,given_up.jpg,\ndelete,folder.jpg,\ndelete,in2.jpg,\n"
                         "rename,incoming.jpg,given_up.jpg\n"
                         "rename,\"'=odd,name.jpg\",o.jpg\n"
                         "move,IMG_1.MOV,_livephoto_originals/IMG_1.MOV\n"
                         "move,a/b/IMG_2.MOV,a/b/_livephoto_originals/IMG_2.MOV\n"
                         "move,gone.MOV,_livephoto_originals/gone.MOV\n");
}

// options.english is not set here, which selects the Portuguese folder name.
TEST_F(ApplyFixture, PortugueseLivePhotoFolder) {
    put({{"sub/IMG_1.MOV", "live"}});
    run({}, {"sub/IMG_1.MOV"});
    EXPECT_EQ(files(), (Files{{"sub/_originais_livephoto/IMG_1.MOV", "live"}}));
}

TEST_F(ApplyFixture, ConversionsKeptOriginalsAndFailures) {
    put({{"IMG_1.HEIC", "h1"},
         {"IMG_2.HEIC", "h2"},
         {"IMG_3.heif", "h3"},
         {"20240101_120000.heic", "on disk"},
         {"x.jpg", "x"}});
    // The original is converted under its new name, which it gives back when that fails.
    converter.failing = {"20240101_120001.heic"};
    // Each original is renamed to the JPEG's stem with its own extension in lower case: IMG_1.HEIC
    // aims for 20240101_120000.heic and IMG_3.heif for 20240101_120002.heif. Both names are taken,
    // one by a file on disk and one by x.jpg's rename, so both originals end with "_dup2".
    options.convert = {"IMG_1.HEIC", "IMG_2.HEIC", "IMG_3.heif"};
    const auto report = run({
        {"IMG_1.HEIC", "20240101_120000.jpg"},
        {"IMG_2.HEIC", "20240101_120001.jpg"},
        {"IMG_3.heif", "20240101_120002.jpg"},
        {"x.jpg", "20240101_120002.heif"},  // another rename's new name blocks the first name
    });
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0], (Issue{issue::ConversionText{"não foi possível ler o HEIC"},
                                       "IMG_2.HEIC", OpKind::convert}));
    EXPECT_EQ(files(), (Files{
                           {"20240101_120000.jpg", "jpeg:h1"},
                           {"20240101_120000.heic", "on disk"},
                           {"20240101_120000_dup2.heic", "h1"},
                           {"IMG_2.HEIC", "h2"},  // failed: keeps its old name
                           {"20240101_120002.jpg", "jpeg:h3"},
                           {"20240101_120002.heif", "x"},
                           {"20240101_120002_dup2.heif", "h3"},
                       }));
    // IMG_2.HEIC is in neither list: a failed conversion counts as no conversion, and its undone
    // rename is not reported.
    EXPECT_EQ(report.converted_pairs, (Pairs{{"IMG_1.HEIC", "20240101_120000.jpg"},
                                             {"IMG_3.heif", "20240101_120002.jpg"}}));
    // The plain rename comes first although it is last in the plan, because conversions run after
    // the renames.
    EXPECT_EQ(report.renamed_pairs, (Pairs{{"x.jpg", "20240101_120002.heif"},
                                           {"IMG_1.HEIC", "20240101_120000_dup2.heic"},
                                           {"IMG_3.heif", "20240101_120002_dup2.heif"}}));
    // The JPEG is a new file, so it needs a mark of its own to count as already renamed.
    EXPECT_TRUE(stamp.has_renamed_stamp(dir.path() / "20240101_120000.jpg"));
    // The log holds the planned conversions (the failed one too), then each kept original's
    // rename, told before it happens (the failed one's too, which went back).
    EXPECT_EQ(log(), kBom +
                         "acao,original,destino\n"
                         "convert,IMG_1.HEIC,20240101_120000.jpg\n"
                         "convert,IMG_2.HEIC,20240101_120001.jpg\n"
                         "convert,IMG_3.heif,20240101_120002.jpg\n"
                         "rename,x.jpg,20240101_120002.heif\n"
                         "rename,IMG_1.HEIC,20240101_120000_dup2.heic\n"
                         "rename,IMG_2.HEIC,20240101_120001.heic\n"
                         "rename,IMG_3.heif,20240101_120002_dup2.heif\n");
}

// Two runs share one folder: the first has one conversion that works and one whose target is
// taken, the second has no converter at all.
TEST_F(ApplyFixture, ConversionDeletingOriginalsAndNoConverter) {
    put({{"IMG_1.HEIC", "h1"}, {"IMG_2.HEIC", "h2"}, {"IMG_3.HEIC", "h3"}, {"taken.jpg", "t"}});
    options.convert = {"IMG_1.HEIC", "IMG_3.HEIC"};
    options.delete_converted = true;
    ScanResult lists;
    lists.renames = {{"IMG_1.HEIC", "a.jpg"}, {"IMG_3.HEIC", "taken.jpg"}};
    auto report = apply_plan(dir.path(), lists, options, ApplyServices{stamp, &converter, {}});
    EXPECT_FALSE(report.originals_kept);
    EXPECT_EQ(report.converted_pairs, (Pairs{{"IMG_1.HEIC", "a.jpg"}}));
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(issue_message(report.errors[0], true), "convert IMG_3.HEIC: already exists");
    // IMG_3.HEIC survives although originals are to be deleted: an original goes only once its
    // JPEG exists. IMG_2.HEIC is not in this plan and stays as it is.
    EXPECT_EQ(
        files(),
        (Files{
            {"a.jpg", "jpeg:h1"}, {"IMG_2.HEIC", "h2"}, {"IMG_3.HEIC", "h3"}, {"taken.jpg", "t"}}));
    // A deleted original is logged as a deletion, never as a rename to a name it held only for
    // a moment; the one whose conversion failed kept its name and has no line of its own.
    EXPECT_EQ(log(), kBom +
                         "acao,original,destino\n"
                         "convert,IMG_1.HEIC,a.jpg\n"
                         "convert,IMG_3.HEIC,taken.jpg\n"
                         "delete,IMG_1.HEIC,\n");

    // IMG_2.HEIC, untouched so far, is the only entry now. A null converter gives an issue for it
    // and no crash.
    options.convert = {"IMG_2.HEIC"};
    lists.renames = {{"IMG_2.HEIC", "b.jpg"}};
    report = apply_plan(dir.path(), lists, options, ApplyServices{stamp, nullptr, {}});
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(issue_message(report.errors[0], true),
              "convert IMG_2.HEIC: conversor HEIC indisponível");
}

TEST_F(ApplyFixture, ConversionTargetFreedByARenameOfTheSameRun) {
    // The JPEG of the same second becomes _1 and the one after _2 while the HEIC converts to
    // the name the JPEG holds now.
    put({{"20240720_143015.jpg", "jpg"}, {"a.jpg", "a"}, {"IMG_0002.HEIC", "heic"}});
    options.convert = {"IMG_0002.HEIC"};
    options.delete_converted = true;
    // Renames run before conversions, so "jpg" has moved to _1 by the time the HEIC needs
    // 20240720_143015.jpg. In the other order the conversion would find its target taken.
    const auto report = run({{"20240720_143015.jpg", "20240720_143015_1.jpg"},
                             {"a.jpg", "20240720_143015_2.jpg"},
                             {"IMG_0002.HEIC", "20240720_143015.jpg"}});
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(files(), (Files{{"20240720_143015_1.jpg", "jpg"},
                              {"20240720_143015_2.jpg", "a"},
                              {"20240720_143015.jpg", "jpeg:heic"}}));
    // The HEIC has no pair here, since its original was deleted and kept no new name.
    EXPECT_EQ(report.renamed_pairs, (Pairs{{"20240720_143015.jpg", "20240720_143015_1.jpg"},
                                           {"a.jpg", "20240720_143015_2.jpg"}}));
}

TEST_F(ApplyFixture, StampedFilesAreRenamedAndListed) {
    put({{"a.jpg", "A"}, {"b.jpg", "B"}});
    // The fake stamp knows files by their normalized full path, so the mark must be set in that
    // form and under the name held before the run.
    stamp.marked.insert((dir.path() / "b.jpg").lexically_normal().string());
    const auto report = run({{"a.jpg", "1.jpg"}, {"b.jpg", "2.jpg"}});
    // A mark from an earlier run does not hold the rename back; the file is only listed, under its
    // old name.
    EXPECT_EQ(report.stamped_before, (Names{"b.jpg"}));
    EXPECT_EQ(files(), (Files{{"1.jpg", "A"}, {"2.jpg", "B"}}));
}

TEST_F(ApplyFixture, LogFailureIsReportedAndTheRunGoesOn) {
    put({{"a.jpg", "A"}});
    // A directory sits where the log's temporary file has to be written, so the log cannot be
    // created.
    std::filesystem::create_directories(dir.path() / "_rename_log.csv.tmp");
    const auto report = run({{"a.jpg", "b.jpg"}});
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0].op, OpKind::log);
    // The name is empty because the issue concerns the run and no single photo.
    EXPECT_EQ(report.errors[0].name, "");
    EXPECT_EQ(read_file(dir.path() / "b.jpg"), "A");
}

// A stop may come before any file of any phase: wherever it comes, every photo is whole under
// exactly one visible name (its old one, or its new one when the report says so), no temporary
// stays, and a swap cut in half is no fault of the run.
TEST_F(ApplyFixture, AStopBetweenAnyTwoFilesLeavesEveryPhotoInView) {
    // Every content is different, so a lost, doubled or swapped file shows up in the comparison.
    const Files before{{"given_up.jpg", "existing"},
                       {"a", "A"},
                       {"b", "B"},
                       {"c", "C"},
                       {"s1.jpg", "S1"},
                       {"s2.jpg", "S2"},
                       {"x.jpg", "X"},
                       {"IMG_1.MOV", "M"},
                       {"h.HEIC", "H"},
                       {"incoming.jpg", "I"},
                       {"h.jpg", "J"}};
    // Covers a chain, a swap, a move into a new folder, a conversion that waits for a name to be
    // freed, and a rename onto a file given up by the user.
    const Pairs renames{{"a", "b"},
                        {"b", "c"},
                        {"c", "d"},
                        {"s1.jpg", "s2.jpg"},
                        {"s2.jpg", "s1.jpg"},
                        {"x.jpg", "2024/x.jpg"},
                        {"h.HEIC", "h.jpg"},
                        {"incoming.jpg", "given_up.jpg"},
                        {"h.jpg", "later.jpg"}};  // leaves its name to the conversion
    options.existing_to_delete = {"given_up.jpg"};
    options.convert = {"h.HEIC"};
    options.english = true;
    std::size_t seen = 0;
    // This run has no stop condition. The number of its checkpoint calls becomes the upper bound
    // of the loop below.
    checkpoint = [&](ApplyStep, std::string_view) { ++seen; };
    (void)run(renames, {"IMG_1.MOV"});
    const std::size_t total = seen;
    ASSERT_GT(total, 10u);

    for (std::size_t k = 0; k <= total; ++k) {
        SCOPED_TRACE(fmt::format("stopped after {} file operation(s)", k));
        // Every round starts from the same tree, so results, log and new folders of the round
        // before have to go first.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove_all(entry.path());
        // The fake stamp keeps marks in memory by path, so emptying the folder does not clear
        // them.
        stamp.marked.clear();
        put(before);
        // The stop condition compares this counter with k, so it must be zero before apply_plan
        // starts.
        seen = 0;
        ScanResult lists;
        lists.renames = renames;
        lists.junk = {"IMG_1.MOV"};
        // The stop answers yes once k operations have been announced: with k = 0 before the first
        // one, with k = 3 after the third.
        const auto report =
            apply_plan(dir.path(), lists, options,
                       ApplyServices{stamp, &converter, checkpoint, [&] { return seen >= k; }});
        // GoogleTest evaluates the streamed message only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(report.errors.empty()) << issue_message(report.errors.front(), true);
        if (k == 0) {
            EXPECT_TRUE(report.stopped);
            EXPECT_EQ(files(), before);
        }
        // The expected tree is built from the report. A file moved without being reported, or
        // reported without being moved, makes the comparison below fail.
        Files expected = before;
        if (k > 0)  // the first operation gives up the existing file, as the user chose
            expected.erase("given_up.jpg");
        // All old names go before any new name is added. In the chain a to b, b to c, a single
        // loop would set b to "A" and then erase it again as the old name of the next pair.
        for (const auto& pair : report.renamed_pairs) {
            if (pair.old_name == "h.HEIC")
                continue;  // the kept original, below
            expected.erase(pair.old_name);
        }
        // Contents come from `before`, since `expected` has already lost the old names.
        for (const auto& pair : report.renamed_pairs)
            if (pair.old_name != "h.HEIC")
                expected[pair.new_name] = before.at(pair.old_name);
        for (const auto& name : report.moved_files) {
            expected.erase(name);
            expected["_livephoto_originals/" + name] = before.at(name);
        }
        // Has to follow the rename loops: the pair h.jpg to later.jpg erases h.jpg, and only then
        // can the converted JPEG take that key. The kept original is expected as h.heic, its
        // extension in lower case.
        for (const auto& pair : report.converted_pairs) {
            expected.erase(pair.old_name);
            expected["h.heic"] = "H";
            expected[pair.new_name] = "jpeg:H";
        }
        EXPECT_EQ(files(), expected);
        EXPECT_EQ(report.renamed, report.renamed_pairs.size());
    }
}

// The folder is inserted just before the file name, and the flag picks its language. A name
// without a folder gets no leading slash.
TEST(LivePhotoOriginalTarget, Table) {
    EXPECT_EQ(live_photo_original_target("a/b/IMG_1.MOV", true),
              "a/b/_livephoto_originals/IMG_1.MOV");
    EXPECT_EQ(live_photo_original_target("IMG_1.MOV", false), "_originais_livephoto/IMG_1.MOV");
}

// The dot in the folder a.b does not count as an extension, and lower case reaches beyond ASCII:
// "ÉXT" gives "éxt".
TEST(ExtensionLower, Table) {
    EXPECT_EQ(extension_lower("a/IMG.HEIC"), "heic");
    EXPECT_EQ(extension_lower("a.b/README"), "");
    EXPECT_EQ(extension_lower("Ä.ÉXT"), "éxt");
}

}  // namespace
}  // namespace qvx
