/*
 * Drives the `qvx_folder_open` command through a fixture and checks what it leaves behind: the
 * JSON answer, the stored rename session, the files on disk and the activity lines. Each test
 * builds its own fixture, puts files in its folder, invokes the command and then reads the
 * results. The command takes the session lock itself, so a test locks the session only when no
 * further open follows, or through a helper that lets go before returning. Two tests call plain
 * functions instead: `initial_kinds` and `same_folder`.
 */
#include "app/rename/folder_open.hpp"

#include <gtest/gtest.h>

#include "app/rename/testing/rename_fixture.hpp"
#include "app/shell/jobs.hpp"
#include "app/shell/settings_store.hpp"

namespace qvx::folder_rename {
namespace {

namespace stdfs = std::filesystem;

using host::Json;
using testing_support::put_file;
using testing_support::RenameFixture;

// Builds the complete error object, so an equality check covers the code, the exact message and
// the absence of further fields.
Json error_of(const std::string& code, const std::string& message) {
    return Json{{"code", code}, {"message", message}};
}

std::string session_folder(RenameFixture& f) {
    auto session = f.state().rename.lock();
    return *session ? (*session)->folder : std::string("<none>");
}

TEST(FolderOpen, APathThatIsNoFolderIsNotFoundAndKeepsTheSession) {
    RenameFixture f;
    put_file(f.folder() / "a.jpg", "x");
    ASSERT_TRUE(f.invoke("qvx_folder_open", {{"folder", f.folder().string()}}).ok);

    // Two ways to fail the same first check: the first path exists but is a file, the second
    // cannot be found at all. Both return before the session is replaced, hence the folder of the
    // earlier open in the last expectation.
    for (const stdfs::path& bad : {f.folder() / "a.jpg", f.root() / "nowhere"}) {
        const host::Answer answer = f.invoke("qvx_folder_open", {{"folder", bad.string()}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, error_of("notFound", "Não encontrado: " + bad.string()));
        EXPECT_EQ(session_folder(f), f.folder().string());
    }
}

TEST(FolderOpen, AnswersTheFolderInfoAndStoresAFreshSession) {
    RenameFixture f;
    put_file(f.folder() / "b.mov", "v");
    put_file(f.folder() / "a.jpg", "p");
    put_file(f.folder() / "notes.pdf", "d");
    // This file and the next two must stay out of the count: a hidden name, the rename log and a
    // file in a subfolder. The expected 3 comes from b.mov, a.jpg and notes.pdf.
    put_file(f.folder() / ".hidden.jpg", "h");
    put_file(f.folder() / "_rename_log.csv", "l");
    put_file(f.folder() / "sub" / "deep.jpg", "s");
    // The open copies this setting into the session it stores, so it has to be set before the
    // command runs.
    f.state().settings.with([](shell::Settings& s) { s.skip_stamped = false; });

    const host::Answer answer = f.invoke("qvx_folder_open", {{"folder", f.folder().string()}});
    ASSERT_TRUE(answer.ok) << answer.value;
    // The whole answer is compared, so the keys for interrupted work, such as "applyInterrupted"
    // and "undoCompleted", must be absent here. The PDF is counted as a document but not proposed,
    // since one photo or video is enough to make the initial kinds photo and video.
    EXPECT_EQ(answer.value.dump(),
              Json({{"folder", f.folder().string()},
                    {"recovered", Json::array()},
                    {"recoveryFailed", Json::array()},
                    {"fileCount", 3},
                    {"countsByKind",
                     {{"photo", 1}, {"video", 1}, {"audio", 0}, {"document", 1}, {"other", 0}}},
                    {"initialKinds", {"photo", "video"}},
                    {"onlyFiles", false}})
                  .dump());

    auto session = f.state().rename.lock();
    ASSERT_TRUE(*session);
    EXPECT_FALSE((*session)->skip_stamped);  // the setting at the time of the open
    EXPECT_FALSE((*session)->only_files);
    EXPECT_EQ((*session)->kinds, kind_bits::media);
    EXPECT_FALSE((*session)->scan());
}

// None of these names exists in the folder. Four entries give a count of 3 because the second
// a.jpg is dropped, and missing.pdf still counts as a document by its extension.
TEST(FolderOpen, OnlyFilesAreCountedByNameWithoutLookingAtTheDisk) {
    RenameFixture f;
    const host::Answer answer =
        f.invoke("qvx_folder_open", {{"folder", f.folder().string()},
                                     {"onlyFiles", {"b.mov", "a.jpg", "a.jpg", "missing.pdf"}},
                                     {"alreadyConverted", {"x/IMG_1.jpg"}}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["fileCount"], 3);
    EXPECT_EQ(answer.value["countsByKind"],
              Json({{"photo", 1}, {"video", 1}, {"audio", 0}, {"document", 1}, {"other", 0}}));
    EXPECT_EQ(answer.value["initialKinds"], Json({"photo", "video"}));
    EXPECT_EQ(answer.value["onlyFiles"], true);

    // An empty list is not the same as no list: the folder is not listed, the count is 0 and the
    // session keeps an empty set rather than none.
    const host::Answer empty = f.invoke(
        "qvx_folder_open", {{"folder", f.folder().string()}, {"onlyFiles", Json::array()}});
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.value["fileCount"], 0);
    EXPECT_EQ(empty.value["onlyFiles"], true);
    auto session = f.state().rename.lock();
    ASSERT_TRUE((*session)->only_files);
    EXPECT_TRUE((*session)->only_files->empty());
    // The second open gave no converted files, so the entry from the first must be gone: the
    // session is replaced, not merged.
    EXPECT_TRUE((*session)->already_converted.empty());
}

TEST(FolderOpen, InitialKinds) {
    struct Case {
        std::vector<std::string> names;
        KindSet kinds;
    };
    // Audio and document bits add up, while a photo or video returns media at once, dropping bits
    // gathered before it, as with song.mp3 followed by IMG_1.HEIC. A zip adds no bit, so it ends
    // at zero like the empty list and falls back to media.
    const Case cases[] = {
        {{"song.mp3", "notes.pdf"}, kind_bits::audio | kind_bits::document},
        {{"song.mp3"}, kind_bits::audio},
        {{"archive.zip"}, kind_bits::media},
        {{}, kind_bits::media},
        {{"song.mp3", "IMG_1.HEIC"}, kind_bits::media},
        {{"clip.mp4", "archive.zip"}, kind_bits::media},
    };
    for (const Case& c : cases)
        EXPECT_EQ(initial_kinds(c.names), c.kinds) << ::testing::PrintToString(c.names);
}

TEST(FolderOpen, AFolderOfOtherFilesProposesPhotosAndVideos) {
    RenameFixture f;
    put_file(f.folder() / "archive.zip", "z");
    const host::Answer answer = f.invoke("qvx_folder_open", {{"folder", f.folder().string()}});
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value["countsByKind"]["other"], 1);
    EXPECT_EQ(answer.value["initialKinds"], Json({"photo", "video"}));
}

TEST(FolderOpen, RestoresInterruptedRenamesWithOneActivityLine) {
    RenameFixture f;
    put_file(f.folder() / ".tmp_rename_IMG_0001.JPG", "one");
    put_file(f.folder() / "sub" / ".tmp_rename_IMG_0002.JPG", "two");
    // Occupies the name the second temporary would return to, so that one comes back as
    // IMG_0002_dup2.JPG and this file is not overwritten.
    put_file(f.folder() / "sub" / "IMG_0002.JPG", "taken");

    const host::Answer answer = f.invoke("qvx_folder_open", {{"folder", f.folder().string()}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["recovered"], Json({"IMG_0001.JPG", "sub/IMG_0002_dup2.JPG"}));
    EXPECT_EQ(answer.value["recoveryFailed"], Json::array());
    EXPECT_EQ(answer.value["fileCount"], 1);  // the restored file is listed again
    EXPECT_TRUE(stdfs::exists(f.folder() / "IMG_0001.JPG"));
    EXPECT_FALSE(stdfs::exists(f.folder() / ".tmp_rename_IMG_0001.JPG"));

    const auto lines = f.activity_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[INFO] recuperação de renomeação interrompida em " + f.folder().string() +
                            ": 2 devolvido(s), 0 falha(s)");

    // Nothing left to recover: no further line.
    ASSERT_TRUE(f.invoke("qvx_folder_open", {{"folder", f.folder().string()}}).ok);
    // The line is written only when something was recovered or failed to be, so the count stays at
    // the one from the first open.
    EXPECT_EQ(f.activity_lines().size(), 1u);
}

TEST(FolderOpen, UnsafeRelativePathsAreRefusedAfterTheRecovery) {
    RenameFixture f;
    put_file(f.folder() / "kept.jpg", "k");
    ASSERT_TRUE(f.invoke("qvx_folder_open", {{"folder", f.folder().string()}}).ok);
    // The last entry is built with an explicit length, because a string made from the bare literal
    // would end at the NUL and become the harmless "a".
    const std::string unsafe[] = {"a/../b.jpg", "",         "/x.jpg",
                                  "C:x.jpg",    "a//b.jpg", "a/",
                                  "a\\b.jpg",   "./a.jpg",  std::string("a\0b", 3)};
    for (const std::string& entry : unsafe) {
        // Put back in each round, because the previous open already gave it its name; r.jpg is
        // removed at the end so that the name is free again.
        put_file(f.folder() / ".tmp_rename_r.jpg", "r");
        const host::Answer answer =
            f.invoke("qvx_folder_open",
                     {{"folder", f.folder().string()}, {"onlyFiles", {"fine.jpg", entry}}});
        EXPECT_FALSE(answer.ok) << entry;
        EXPECT_EQ(answer.value, error_of("invalidArgument", "Argumento inválido: " + entry));
        EXPECT_TRUE(stdfs::exists(f.folder() / "r.jpg")) << "the recovery ran first";
        stdfs::remove(f.folder() / "r.jpg");
    }
    // An unsafe alreadyConverted entry is refused too, after all onlyFiles entries passed.
    const host::Answer converted =
        f.invoke("qvx_folder_open", {{"folder", f.folder().string()},
                                     {"onlyFiles", {"ok.jpg", "../x.jpg"}},
                                     {"alreadyConverted", {"../y.jpg"}}});
    // Both lists hold an unsafe entry, and the error names the one from onlyFiles because that
    // list is checked first.
    EXPECT_EQ(converted.value, error_of("invalidArgument", "Argumento inválido: ../x.jpg"));
    const host::Answer converted_only =
        f.invoke("qvx_folder_open",
                 {{"folder", f.folder().string()}, {"alreadyConverted", {"a/b.jpg", "../y.jpg"}}});
    EXPECT_EQ(converted_only.value, error_of("invalidArgument", "Argumento inválido: ../y.jpg"));

    // The first open had no onlyFiles. Had a refused call stored its session, a set would be
    // present here.
    auto session = f.state().rename.lock();
    EXPECT_FALSE((*session)->only_files) << "the previous session stays";
}

TEST(FolderOpen, IsRefusedOnlyWhileAnApplyJobHoldsTheSlot) {
    RenameFixture f;
    for (std::string_view kind :
         {shell::kScanJob, shell::kDownloadJob, shell::kExternalScanJob, shell::kExternalCopyJob}) {
        auto job = shell::claim_job(f.state().jobs, kind);
        ASSERT_TRUE(job);
        EXPECT_TRUE(f.invoke("qvx_folder_open", {{"folder", f.folder().string()}}).ok) << kind;
        // Frees the slot so that the next kind can be claimed.
        shell::finish_job(f.state().jobs, job->id);
    }
    // Created only now, since any of the successful opens above would already have renamed it.
    put_file(f.folder() / ".tmp_rename_a.jpg", "a");
    auto job = shell::claim_job(f.state().jobs, shell::kApplyJob);
    ASSERT_TRUE(job);
    const host::Answer answer = f.invoke("qvx_folder_open", {{"folder", f.folder().string()}});
    EXPECT_EQ(
        answer.value,
        error_of("busy", "Outra operação está em andamento. Aguarde ela terminar ou cancele."));
    EXPECT_TRUE(stdfs::exists(f.folder() / ".tmp_rename_a.jpg")) << "no recovery beside an apply";
    shell::finish_job(f.state().jobs, job->id);
}

TEST(FolderOpen, ArgumentsThatDoNotDecodeArePlainTexts) {
    RenameFixture f;
    const host::Answer answer =
        f.invoke("qvx_folder_open", {{"folder", f.folder().string()}, {"onlyFiles", "a.jpg"}});
    EXPECT_FALSE(answer.ok);
    // The argument is rejected while decoding, before the folder is looked at, so the answer is a
    // bare string and not an object with a code.
    EXPECT_EQ(answer.value, Json("invalid args `onlyFiles` for command `qvx_folder_open`: invalid "
                                 "type: string \"a.jpg\", expected a sequence"));
    // Null counts as the argument being left out.
    EXPECT_TRUE(
        f.invoke("qvx_folder_open", {{"folder", f.folder().string()}, {"onlyFiles", nullptr}}).ok);
}

TEST(FolderOpen, ReviewCommandsAnswerNoScanUntilAScanCompletes) {
    RenameFixture f;
    put_file(f.folder() / "a.jpg", "a");
    // Leaves a session that has no scan yet, the state in which each review command below must
    // answer "noScan".
    ASSERT_TRUE(f.invoke("qvx_folder_open", {{"folder", f.folder().string()}}).ok);
    const Json no_scan = error_of("noScan", "Nenhuma pasta foi analisada ainda.");
    EXPECT_EQ(f.invoke("qvx_review_get").value, no_scan);
    EXPECT_EQ(f.invoke("qvx_review_list", {{"category", "renames"}}).value, no_scan);
    EXPECT_EQ(f.invoke("qvx_review_set_checked", {{"names", {"a.jpg"}}, {"checked", false}}).value,
              no_scan);
    EXPECT_EQ(f.invoke("qvx_review_set_category", {{"category", "junk"}, {"checked", false}}).value,
              no_scan);
}

// Trailing slashes, doubled slashes and "." components make no difference. Case does, and so does
// absolute against relative; ".." is not resolved, and a parent does not match its child.
TEST(SameFolder, ComparesComponentByComponent) {
    EXPECT_TRUE(same_folder("/a/b", "/a/b/"));
    EXPECT_TRUE(same_folder("/a/b", "/a/./b/."));
    EXPECT_TRUE(same_folder("/a//b", "/a/b"));
    EXPECT_TRUE(same_folder("a/b", "a/b/"));
    EXPECT_FALSE(same_folder("/a/b", "a/b"));
    EXPECT_FALSE(same_folder("/a/b", "/a/b\\"));  // a backslash is a name byte here
    EXPECT_FALSE(same_folder("/a/b", "/a/B"));
    EXPECT_FALSE(same_folder("/a/b", "/a/b/.."));
    EXPECT_FALSE(same_folder("/a", "/a/b"));
}

}  // namespace
}  // namespace qvx::folder_rename
