// The crash temporaries of the rename workflow that a folder open removes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/rename/rename_leftovers.hpp"
#include "app/rename/testing/flow_folder.hpp"
#include "app/shell/jobs.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;

TEST(RenameLeftovers, NamesOfExactlyOurForms) {
    struct Case {
        const char* name;
        std::optional<pid_t> owner;
    };
    for (const Case& c : {Case{".~qvx-heic-123-4.jpg", 123}, Case{".qvx-copy-9-10.part", 9},
                          Case{"_rename_log.csv.tmp", 0}, Case{".~qvx-heic-12x-4.jpg", {}},
                          Case{".~qvx-heic--4.jpg", {}}, Case{".~qvx-heic-1-.jpg", {}},
                          Case{".~qvx-heic-1-2.jpeg", {}}, Case{".qvx-copy-1-2.part.jpg", {}},
                          Case{"x.qvx-copy-1-2.part", {}}, Case{"_rename_log.csv", {}},
                          Case{"_rename_log.csv.tmp2", {}}})
        EXPECT_EQ(rename_temporary_owner(c.name), c.owner) << c.name;
}

TEST(RenameLeftovers, FolderOpenRemovesOurCrashTemporariesOnly) {
    RenameFixture f;
    const stdfs::path d = f.folder();
    const stdfs::path outside = f.root() / "outside";
    put_file(d / "IMG_1.JPG", "photo", kT);
    // Every folder a run can write into: the copy folder by day is four levels down, and a
    // scanned sub-folder adds its own depth above the copy and date folders.
    const auto leftovers = {".~qvx-heic-123-4.jpg",
                            "_rename_log.csv.tmp",
                            "2024/01/.~qvx-heic-5-6.jpg",
                            "renamed/.qvx-copy-99-1.part",
                            "renamed/2024/01/.qvx-copy-99-2.part",
                            "renamed/2024/01/15/.qvx-copy-99-3.part",
                            "trip/day1/renamed/2024/01/15/.qvx-copy-99-4.part",
                            "trip/day1/2024/01/15/.~qvx-heic-99-5.jpg"};
    for (const char* leftover : leftovers)
        put_file(d / leftover, "half", kT);
    // Near misses, a link and a folder at our names, and one reached only through a link.
    put_file(d / ".~qvx-heic-x-1.jpg", "user", kT);
    put_file(d / "sub/_rename_log.csv.tmp", "user", kT);
    put_file(outside / ".qvx-copy-7-7.part", "outside", kT);
    stdfs::create_symlink(outside / ".qvx-copy-7-7.part", d / ".qvx-copy-8-8.part");
    stdfs::create_directory_symlink(outside, d / "linked");
    put_file(outside / "2024/.qvx-copy-7-8.part", "outside", kT);
    stdfs::create_directory_symlink(outside, d / "renamed/2024/01/16");
    stdfs::create_directories(d / ".~qvx-heic-1-1.jpg");
    const std::string own = ".qvx-copy-" + std::to_string(::getpid()) + "-1.part";
    put_file(d / own, "in use", kT);

    // A job of ours runs (a download converting beside these photos): our own name stays.
    auto claimed = shell::claim_job(f.state().jobs, shell::kDownloadJob);
    ASSERT_TRUE(claimed);
    ASSERT_TRUE(f.invoke("qvx_folder_open", {{"folder", d.string()}}).ok);
    shell::finish_job(f.state().jobs, claimed->id);

    for (const char* gone : leftovers)
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(d / gone))) << gone;
    for (const char* kept : {".~qvx-heic-x-1.jpg", "sub/_rename_log.csv.tmp", ".qvx-copy-8-8.part",
                             ".~qvx-heic-1-1.jpg", "IMG_1.JPG"})
        EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(d / kept))) << kept;
    EXPECT_TRUE(stdfs::exists(d / own));
    EXPECT_TRUE(stdfs::exists(outside / ".qvx-copy-7-7.part"));
    EXPECT_TRUE(stdfs::exists(outside / "2024/.qvx-copy-7-8.part"));

    ASSERT_TRUE(f.invoke("qvx_folder_open", {{"folder", d.string()}}).ok);
    EXPECT_FALSE(stdfs::exists(d / own)) << "no job runs now";
}

}  // namespace
}  // namespace qvx::folder_rename
