// A run cut short, read back from its log and the folder's names: what took place counts (a
// chain and a swap included), what did not, or was planned again by a later line, does not; and
// the run that finishes it joins it so that each file has one pair from its first name to its
// last.
#include "qvx-core/earlier_run.hpp"

#include <gtest/gtest.h>

#include "qvx-core/rename_log.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

using testing_support::FolderTest;
using Pairs = std::vector<RenamePair>;
using Names = std::vector<std::string>;

struct EarlierRunTest : FolderTest {
    void mark(const std::string& name) { stamp.write_renamed_stamp(dir.path() / name); }
};

TEST_F(EarlierRunTest, CountsWhatTookPlaceByTheNamesInTheFolder) {
    // After the cut: a.jpg -> b.jpg -> c.jpg done (a chain), d.jpg not reached, f.jpg planned
    // twice (the later line counts), m.jpg not moved though a marked file holds its new name,
    // the companion moved, one of two deletions done, a HEIC converted with its original kept.
    put({{"b.jpg", "was a"},
         {"c.jpg", "was b"},
         {"d.jpg", "d"},
         {"y.jpg", "was f"},
         {"m.jpg", "m"},
         {"n.jpg", "other"},
         {"_livephoto_originals/g.MOV", "g"},
         {"i.jpg", "i"},
         {"k1.jpg", "jpeg"},
         {"2024/k1.heic", "heic"}});
    for (const char* name : {"b.jpg", "c.jpg", "y.jpg", "n.jpg", "k1.jpg", "2024/k1.heic"})
        mark(name);
    const std::string log = std::string(kUtf8Bom) + std::string(kRenameLogHeader) +
                            "delete,h.jpg,\r\n"
                            "delete,i.jpg,\r\n"
                            "convert,k.HEIC,k1.jpg\r\n"
                            "rename,a.jpg,b.jpg\r\n"
                            "rename,b.jpg,c.jpg\r\n"
                            "rename,d.jpg,e.jpg\r\n"
                            "rename,f.jpg,x.jpg\r\n"
                            "rename,m.jpg,n.jpg\r\n"
                            "move,g.MOV,_livephoto_originals/g.MOV\r\n"
                            "rename,k.HEIC,2024/k1.heic\r\n"
                            "undo-rename,q.jpg,p.jpg\r\n"
                            "rename,f.jpg,y.jpg\r\n";
    const EarlierRun earlier = earlier_run_from_log(dir.path(), log, stamp);
    EXPECT_EQ(earlier.part.renamed_pairs, (Pairs{{"a.jpg", "b.jpg"},
                                                 {"b.jpg", "c.jpg"},
                                                 {"k.HEIC", "2024/k1.heic"},
                                                 {"f.jpg", "y.jpg"}}));
    EXPECT_EQ(earlier.part.converted_pairs, (Pairs{{"k.HEIC", "k1.jpg"}}));
    EXPECT_EQ(earlier.part.moved_files, Names{"g.MOV"});
    EXPECT_EQ(earlier.part.created_folders, Names{"2024"});
    EXPECT_TRUE(earlier.part.originals_kept);
    EXPECT_EQ(earlier.deleted, 1u);
    EXPECT_EQ(earlier.log_lines,
              "delete,h.jpg,\nconvert,k.HEIC,k1.jpg\nrename,a.jpg,b.jpg\nrename,b.jpg,c.jpg\n"
              "move,g.MOV,_livephoto_originals/g.MOV\nrename,k.HEIC,2024/k1.heic\n"
              "rename,f.jpg,y.jpg\n");
}

TEST_F(EarlierRunTest, TheFinishingRunJoinsEachFileFromItsFirstNameToItsLast) {
    EarlierRun earlier;
    earlier.part.renamed_pairs = {{"a.jpg", "b.jpg"}, {"IMG_1.HEIC", "t.heic"}, {"s.jpg", "u.jpg"}};
    earlier.part.moved_files = {"g.MOV"};
    earlier.part.created_folders = {"2024"};
    ApplyReport later;
    later.renamed_pairs = {{"b.jpg", "c.jpg"}, {"p.jpg", "q.jpg"}, {"u.jpg", "s.jpg"}};
    later.converted_pairs = {{"t.heic", "t.jpg"}};
    later.created_folders = {"2024", "2025"};
    later.originals_kept = true;
    const ApplyReport joined = join_earlier_run(earlier, later);
    // u.jpg back to s.jpg is no rename at all.
    EXPECT_EQ(joined.renamed_pairs,
              (Pairs{{"a.jpg", "c.jpg"}, {"IMG_1.HEIC", "t.heic"}, {"p.jpg", "q.jpg"}}));
    EXPECT_EQ(joined.converted_pairs, (Pairs{{"IMG_1.HEIC", "t.jpg"}}));
    EXPECT_EQ(joined.moved_files, Names{"g.MOV"});
    EXPECT_EQ(joined.created_folders, (Names{"2024", "2025"}));
    EXPECT_EQ(joined.renamed, 3u);

    // The later run deleted the converted original: only its JPEG is left to tell.
    later.originals_kept = false;
    EXPECT_EQ(join_earlier_run(earlier, later).renamed_pairs,
              (Pairs{{"a.jpg", "c.jpg"}, {"p.jpg", "q.jpg"}}));
}

}  // namespace
}  // namespace qvx
