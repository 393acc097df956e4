/*
 * Checks, on real files in temporary folders, how files landed under "_qvx_replace_" names get
 * their final ones. One test passes them singly to `finish_replacement`, the other has
 * `finish_leftover_replacements` sweep a folder. Distinct contents such as "old a" and "new a"
 * show which file ended under a name.
 */
#include "app/download/replacements.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/download/testing/download_fixture.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::download {
namespace {

namespace stdfs = std::filesystem;
using testing_support::read_text;

// Truncates an existing file; the temporary stream closes as the statement ends, so the content
// can be read back at once. The parent folder must exist.
void put(const stdfs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

TEST(Replacements, FinishingPutsTheIncomingFileOverTheOldOne) {
    qvx::testing_support::TempDir dir;
    const stdfs::path d = dir.path();
    put(d / "a.jpg", "old a");
    put(d / "_qvx_replace_a.jpg", "new a");
    put(d / "_qvx_replace_b.jpg", "new b");  // nothing to replace: takes the name
    stdfs::create_directory(d / "c.jpg");    // a folder is never replaced
    put(d / "_qvx_replace_c.jpg", "new c");

    FinishedReplacement a = finish_replacement(d / "_qvx_replace_a.jpg");
    EXPECT_TRUE(a.named);
    EXPECT_EQ(a.path, d / "a.jpg");
    EXPECT_TRUE(a.errors.empty());
    EXPECT_EQ(read_text(d / "a.jpg"), "new a");

    EXPECT_EQ(finish_replacement(d / "_qvx_replace_b.jpg").path, d / "b.jpg");
    EXPECT_EQ(read_text(d / "b.jpg"), "new b");

    FinishedReplacement c = finish_replacement(d / "_qvx_replace_c.jpg");
    EXPECT_TRUE(c.named);  // kept under a name of its own
    EXPECT_EQ(c.path, d / "c_dup2.jpg");
    // An error does not exclude `named`: the folder kept "c.jpg", yet the file has its own name,
    // "c_dup2.jpg".
    EXPECT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(read_text(d / "c_dup2.jpg"), "new c");

    FinishedReplacement gone = finish_replacement(d / "_qvx_replace_gone.jpg");
    EXPECT_FALSE(gone.named);
    EXPECT_TRUE(gone.path.empty());

    // Relies on the first call above having put "a.jpg" in place.
    FinishedReplacement plain = finish_replacement(d / "a.jpg");  // already final
    EXPECT_TRUE(plain.named);
    EXPECT_EQ(plain.path, d / "a.jpg");
}

// What a kill left between a file's landing and its replacing rename is finished; nothing that
// is not a plain file of ours is touched.
TEST(Replacements, LeftoversAreFinishedAndNothingElseIsTouched) {
    qvx::testing_support::TempDir dir, away;
    const stdfs::path d = dir.path();
    put(d / "IMG_1.JPG", "old 1");
    put(d / "_qvx_replace_IMG_1.JPG", "new 1");
    put(d / "_qvx_replace_IMG_2.JPG", "new 2");
    // Would read "not ours" if the link below were followed or renamed over it.
    put(d / "IMG_3.JPG", "old 3");
    put(away.path() / "elsewhere", "not ours");
    stdfs::create_symlink(away.path() / "elsewhere", d / "_qvx_replace_IMG_3.JPG");
    stdfs::create_directory(d / "_qvx_replace_folder");
    // Nothing follows the prefix, so there is no target name.
    put(d / "_qvx_replace_", "bare prefix");
    put(d / "other.jpg", "other");

    // IMG_1 replaces its old file and IMG_2 takes a free name; the link, folder, bare prefix and
    // "other.jpg" do not count.
    EXPECT_EQ(finish_leftover_replacements(d), 2u);
    EXPECT_EQ(read_text(d / "IMG_1.JPG"), "new 1");
    EXPECT_EQ(read_text(d / "IMG_2.JPG"), "new 2");
    EXPECT_FALSE(stdfs::exists(d / "_qvx_replace_IMG_1.JPG"));
    EXPECT_FALSE(stdfs::exists(d / "_qvx_replace_IMG_2.JPG"));
    EXPECT_EQ(read_text(d / "IMG_3.JPG"), "old 3");
    EXPECT_TRUE(stdfs::is_symlink(d / "_qvx_replace_IMG_3.JPG"));
    EXPECT_TRUE(stdfs::is_directory(d / "_qvx_replace_folder"));
    EXPECT_EQ(read_text(d / "_qvx_replace_"), "bare prefix");
    EXPECT_EQ(read_text(d / "other.jpg"), "other");

    // An unlistable folder gives zero, not an exception.
    EXPECT_EQ(finish_leftover_replacements(d / "missing"), 0u);
}

}  // namespace
}  // namespace qvx::download
