/*
 * Runs the finishing step of a copy run on temporary folders and compares the files left behind,
 * the counts and issues returned and, in some tests, the log text. A test lays out originals
 * beside a copy folder and calls finalize, which promotes the copies into the chosen folder,
 * deletes or renames their originals and sets companions aside. The tests of interrupted work
 * instead write a journal by hand, let it go out of scope and call complete_interrupted_finalize
 * on the folder. File contents are short distinct strings, so a swapped or lost file shows up in
 * the comparison.
 */
#include "qvx-core/finalize.hpp"

#include <gtest/gtest.h>

#include "qvx-core/finalize_record.hpp"

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using Files = std::map<std::string, std::string>;
using Names = std::vector<std::string>;

// The base supplies the folder, the stamp and the put, files and log helpers. The expected files()
// maps list no _rename_log.csv even where log() has text, so the log has to be checked separately.
struct FinalizeFixture : testing_support::FolderTest {
    // A pair is the original's name and the copy's name relative to the copy folder, without the
    // "renamed/" prefix. Names in kept must match a pair's first name for that original to be
    // renamed instead of deleted.
    FinalizeResult finalize(const std::vector<RenamePair>& copied, const Names& junk = {},
                            const NameSet& kept = {}, bool english = true) {
        return finalize_copy(dir.path(), copied, junk, dir.path() / "_rename_log.csv", kept,
                             english, stamp);
    }
};

TEST_F(FinalizeFixture, EverythingSucceeds) {
    // 20240101_120002.heic is there to occupy the name that the kept IMG_3.HEIC would take from
    // its JPEG.
    put({{"IMG_1.jpg", "1"},
         {"IMG_2.HEIC", "h2"},
         {"IMG_3.HEIC", "h3"},
         {"IMG_3.MOV", "live"},
         {"20240101_120002.heic", "taken"},
         {"renamed/2024/07/20240101_120000.jpg", "1"},
         {"renamed/20240101_120001.jpg", "jpeg:h2"},
         {"renamed/20240101_120002.jpg", "jpeg:h3"}});
    const auto result = finalize({{"IMG_1.jpg", "2024/07/20240101_120000.jpg"},
                                  {"IMG_2.HEIC", "20240101_120001.jpg"},
                                  {"IMG_3.HEIC", "20240101_120002.jpg"}},
                                 {"IMG_3.MOV"}, {"IMG_3.HEIC"});
    EXPECT_TRUE(result.errors.empty());
    // IMG_1.jpg and IMG_2.HEIC are the two. "h2" has 2 bytes and "jpeg:h2" has 7, so a size check
    // on converted files would wrongly keep IMG_2.HEIC.
    EXPECT_EQ(result.deleted_originals, 2u);  // a converted copy is not size-checked
    EXPECT_EQ(result.promoted, 4u);           // three copies and the kept original
    EXPECT_EQ(result.moved, 1u);
    EXPECT_EQ(result.moved_names, (Names{"IMG_3.MOV"}));
    // The kept original takes its JPEG's stem with a lower-case .heic. That name is held by
    // "taken", so it becomes _dup2 and the older file is left untouched.
    EXPECT_EQ(files(), (Files{{"2024/07/20240101_120000.jpg", "1"},
                              {"20240101_120001.jpg", "jpeg:h2"},
                              {"20240101_120002.jpg", "jpeg:h3"},
                              {"20240101_120002.heic", "taken"},
                              {"20240101_120002_dup2.heic", "h3"},
                              {"_livephoto_originals/IMG_3.MOV", "live"}}));
    // The nested 2024/07 folders must go too once their copy is promoted, or the copy folder could
    // not be removed.
    EXPECT_FALSE(stdfs::exists(dir.path() / "renamed"));
    EXPECT_TRUE(stamp.has_renamed_stamp(dir.path() / "20240101_120002_dup2.heic"));
    // The order is part of the expectation: companions first, then promotions, and only then the
    // deletions and the kept original's rename. A delete line ends in a comma because its target
    // field is empty.
    EXPECT_EQ(log(),
              "\xEF\xBB\xBF"
              "move,IMG_3.MOV,_livephoto_originals/IMG_3.MOV\n"
              "promote,renamed/2024/07/20240101_120000.jpg,2024/07/20240101_120000.jpg\n"
              "promote,renamed/20240101_120001.jpg,20240101_120001.jpg\n"
              "promote,renamed/20240101_120002.jpg,20240101_120002.jpg\n"
              "delete,IMG_1.jpg,\n"
              "delete,IMG_2.HEIC,\n"
              "rename,IMG_3.HEIC,20240101_120002_dup2.heic\n");
}

// A kept original whose name already is its JPEG's with its own extension keeps it, marked, as
// a rename in place leaves it.
TEST_F(FinalizeFixture, KeptOriginalAlreadyNamedAsItsJpegKeepsItsName) {
    // The stem of 20240101_120003.jpg plus .heic gives the name the original already has. Its own
    // presence must not count as a clash, which would turn it into a _dup2 name.
    put({{"20240101_120003.heic", "h4"}, {"renamed/20240101_120003.jpg", "jpeg:h4"}});
    const auto result =
        finalize({{"20240101_120003.heic", "20240101_120003.jpg"}}, {}, {"20240101_120003.heic"});
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(files(), (Files{{"20240101_120003.heic", "h4"}, {"20240101_120003.jpg", "jpeg:h4"}}));
    EXPECT_TRUE(stamp.has_renamed_stamp(dir.path() / "20240101_120003.heic"));
    // Only the promotion is logged, since the original gets a mark but no new name.
    EXPECT_EQ(log(),
              "\xEF\xBB\xBF"
              "promote,renamed/20240101_120003.jpg,20240101_120003.jpg\n");
}

TEST_F(FinalizeFixture, MissingAndTruncatedCopiesKeepTheirOriginals) {
    put({{"a.jpg", "AAAA"},
         {"b.jpg", "BBBB"},
         {"c.jpg", "CCCC"},
         {"renomeados/x.jpg", "AA"},  // truncated after the run
         {"renomeados/z.jpg", "CCCC"}});
    // The three pairs cover three outcomes: x.jpg has 2 bytes against 4, y.jpg does not exist, and
    // z.jpg matches. The two failures must not stop the third pair.
    const auto result = finalize({{"a.jpg", "x.jpg"}, {"b.jpg", "y.jpg"}, {"c.jpg", "z.jpg"}}, {},
                                 {}, /*english=*/true);  // the Portuguese folder is found
    ASSERT_EQ(result.errors.size(), 2u);
    EXPECT_EQ(issue_message(result.errors[0], true),
              "delete a.jpg: copy size differs from the original");
    // The second argument of issue_message picks the language, so the same result is checked once
    // in English and once in Portuguese.
    EXPECT_EQ(issue_message(result.errors[1], false), "apagar b.jpg: cópia não encontrada");
    EXPECT_EQ(result.deleted_originals, 1u);
    EXPECT_EQ(
        files(),
        (Files{
            {"a.jpg", "AAAA"}, {"b.jpg", "BBBB"}, {"z.jpg", "CCCC"}, {"renomeados/x.jpg", "AA"}}));
    // The promotion comes before the deletion, so c.jpg has a copy in place before it goes. The
    // log names the folder actually found, renomeados, even though English was asked for.
    EXPECT_TRUE(log().ends_with("promote,renomeados/z.jpg,z.jpg\ndelete,c.jpg,\n"));
}

// An original edited in place after the run (same size), or a copy replaced by other bytes of
// the same size: the copy no longer stands for the original, so both stay.
TEST_F(FinalizeFixture, ACopyWithOtherBytesOfTheSameSizeKeepsItsOriginal) {
    // Both sides of each pair have 4 bytes, so only a comparison of contents can tell the first
    // two pairs from the third.
    put({{"edited.jpg", "ABCX"},
         {"renamed/1.jpg", "ABCD"},
         {"replaced.jpg", "WXYZ"},
         {"renamed/2.jpg", "wxyz"},
         {"same.jpg", "SAME"},
         {"renamed/3.jpg", "SAME"}});
    const auto result =
        finalize({{"edited.jpg", "1.jpg"}, {"replaced.jpg", "2.jpg"}, {"same.jpg", "3.jpg"}});
    EXPECT_EQ(
        result.errors,
        (std::vector<Issue>{{issue::CopyContentDiffers{}, "edited.jpg", OpKind::deleteSource},
                            {issue::CopyContentDiffers{}, "replaced.jpg", OpKind::deleteSource}}));
    EXPECT_EQ(issue_message(result.errors[0], true),
              "delete edited.jpg: copy differs from the original; both kept");
    EXPECT_EQ(result.deleted_originals, 1u);
    EXPECT_EQ(files(), (Files{{"edited.jpg", "ABCX"},
                              {"renamed/1.jpg", "ABCD"},
                              {"replaced.jpg", "WXYZ"},
                              {"renamed/2.jpg", "wxyz"},
                              {"3.jpg", "SAME"}}));
}

TEST_F(FinalizeFixture, NameTakenAfterTheRunKeepsTheOriginal) {
    put({{"a.jpg", "A"}, {"renamed/x.jpg", "A"}, {"x.jpg", "created meanwhile"}});
    const auto result = finalize({{"a.jpg", "x.jpg"}});
    // One blocked name gives two issues: the copy could not be promoted, and because of that its
    // original was not deleted.
    EXPECT_EQ(result.errors,
              (std::vector<Issue>{{issue::ExistsInFolder{}, "x.jpg", OpKind::promote},
                                  {issue::OriginalKept{}, "a.jpg", OpKind::deleteSource}}));
    EXPECT_EQ(result.deleted_originals, 0u);
    EXPECT_EQ(files(),
              (Files{{"a.jpg", "A"}, {"x.jpg", "created meanwhile"}, {"renamed/x.jpg", "A"}}));
}

TEST_F(FinalizeFixture, ChainsWaitForTheirOriginalAndCyclesFinishToo) {
    // In the chain, renamed/b.jpg needs the name b.jpg, which is free only after renamed/c.jpg is
    // promoted and the original b.jpg deleted. In the cycle, p.jpg and q.jpg each hold the name
    // the other's copy needs, so waiting for a free name would never end.
    put({{"a.jpg", "A"},
         {"b.jpg", "B"},
         {"renamed/b.jpg", "A"},
         {"renamed/c.jpg", "B"},
         {"p.jpg", "P"},
         {"q.jpg", "Q"},
         {"renamed/q.jpg", "P"},
         {"renamed/p.jpg", "Q"}});
    const auto result =
        finalize({{"a.jpg", "b.jpg"}, {"b.jpg", "c.jpg"}, {"p.jpg", "q.jpg"}, {"q.jpg", "p.jpg"}});
    EXPECT_EQ(result.errors, std::vector<Issue>{});
    EXPECT_EQ(result.deleted_originals, 4u);
    EXPECT_EQ(result.promoted, 4u);
    EXPECT_EQ(files(), (Files{{"b.jpg", "A"}, {"c.jpg", "B"}, {"p.jpg", "Q"}, {"q.jpg", "P"}}));
}

// A finalise cut between a promotion and the deletion of its original leaves the copy in place
// and the original beside it; the next opening deletes the original only over identical bytes.
TEST_F(FinalizeFixture, AnInterruptedPromotionIsFinishedOverIdenticalBytesOnly) {
    // Files larger than the piece the comparison reads at a time, equal or differing only in
    // their last byte.
    const std::string big(3 * 1024 * 1024 + 7, 'v');
    // The size is 3145735 bytes, so reading in pieces of one mebibyte would end with a piece of 7
    // bytes. The difference sits there, where a comparison that skips the short last piece would
    // miss it.
    std::string other = big;
    other.back() = 'w';
    // The copies already stand under their final names, as after a promotion. renamed/z.jpg
    // belongs to no pair of the plan and must be left alone.
    put({{"a.jpg", "A"},
         {"x.jpg", "A"},
         {"b.jpg", "B"},
         {"y.jpg", "b"},
         {"c.mov", big},
         {"v.mov", big},
         {"d.mov", big},
         {"w.mov", other},
         {"renamed/z.jpg", "Z"}});
    FinalizePlan plan{
        {{"a.jpg", "x.jpg"}, {"b.jpg", "y.jpg"}, {"c.mov", "v.mov"}, {"d.mov", "w.mov"}},
        {},
        {},
        "renamed",
        true};
    {
        // The inner scope ends the journal's life before the folder is opened again, leaving its
        // record on disk to be found.
        FinalizeJournal journal = FinalizeJournal::start(dir.path(), plan);
        for (std::size_t i = 0; i < plan.copied_pairs.size(); ++i) {
            // Promotions are recorded as begun and done, but no deletion is recorded, which places
            // the cut between the two steps.
            journal.intent(FinalizeStep::promote, i);
            journal.done(FinalizeStep::promote, i);
        }
    }
    const auto result = complete_interrupted_finalize(dir.path(), stamp);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->deleted_originals, 2u);
    // Promotions finished before the cut are counted as well, including the two whose originals
    // stay.
    EXPECT_EQ(result->promoted, 4u);
    EXPECT_EQ(result->errors,
              (std::vector<Issue>{{issue::CopyContentDiffers{}, "b.jpg", OpKind::deleteSource},
                                  {issue::CopyContentDiffers{}, "d.mov", OpKind::deleteSource}}));
    EXPECT_EQ(files(), (Files{{"x.jpg", "A"},
                              {"b.jpg", "B"},
                              {"y.jpg", "b"},
                              {"v.mov", big},
                              {"d.mov", big},
                              {"w.mov", other},
                              {"renamed/z.jpg", "Z"}}));
}

// A kill may cut the log's append itself: the next opening writes what the log's length says
// is missing, so each line is there once; a log emptied or saved anew meanwhile gets the lines.
TEST_F(FinalizeFixture, AnAppendToTheLogCutByAKillIsFinishedOnce) {
    // The byte order mark is a literal of its own because a hex escape takes in all hex digits
    // that follow: written together, the "ea" of "earlier" would become part of \xBF.
    const std::string before =
        "\xEF\xBB\xBF"
        "earlier,run,\n";
    const std::string line = "move,m.MOV,_livephoto_originals/m.MOV\n";
    // The log had 16 bytes before the append and the line has 38. With 7 of them written the
    // length is 23, so the remaining 31 are added. A log shorter than 16 bytes gets the whole
    // line, and "-" stands for no file at all, where the new log also gets its byte order mark.
    const struct {
        const char* name;
        std::string log_at_kill;
        std::string log_after;
    } cases[] = {
        {"none written", before, before + line},
        {"part written", before + line.substr(0, 7), before + line},
        {"all written", before + line, before + line},
        {"emptied since", "", line},
        {"removed since", "-", "\xEF\xBB\xBF" + line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps the record and log of one case out of the next.
        testing_support::TempDir scratch;
        const auto folder = scratch.path();
        const auto log_path = folder / "_rename_log.csv";
        // The companion is already at its destination and its move is journalled as done, so the
        // append to the log is the only work left.
        testing_support::write_file(folder / "_livephoto_originals/m.MOV", "M");
        {
            FinalizeJournal journal =
                FinalizeJournal::start(folder, FinalizePlan{{}, {"m.MOV"}, {}, "renamed", true});
            journal.intent(FinalizeStep::move, 0);
            journal.done(FinalizeStep::move, 0);
            journal.log_intent({1, before.size(), line.size(), false});
        }
        if (c.log_at_kill != "-")
            testing_support::write_file(log_path, c.log_at_kill);
        const auto result = complete_interrupted_finalize(folder, stamp);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->moved, 1u);
        EXPECT_EQ(testing_support::read_file(log_path), c.log_after);
        // The record has to be gone after completion, or the next opening would find the same work
        // again.
        EXPECT_FALSE(stdfs::exists(folder / std::string(kFinalizeRecordName)));
    }
}

TEST_F(FinalizeFixture, CompanionsGoToTheCurrentLanguage) {
    put({{"sub/IMG_1.MOV", "live"}, {"_livephoto_originals/old.MOV", "o"}});
    // The companion goes into a folder beside itself, under sub, and the existing English folder
    // does not change the language used. The missing gone.MOV gives one issue without stopping the
    // other move.
    const auto result = finalize({}, {"sub/IMG_1.MOV", "gone.MOV"}, {}, /*english=*/false);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].op, OpKind::move);
    EXPECT_EQ(files(), (Files{{"sub/_originais_livephoto/IMG_1.MOV", "live"},
                              {"_livephoto_originals/old.MOV", "o"}}));
}

}  // namespace
}  // namespace qvx
