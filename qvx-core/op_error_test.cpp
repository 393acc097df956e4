/*
 * Pins the exact wording of the messages in both languages, the tags, the JSON form, and the
 * behaviour of the rename and the listing on a real disk. The message tests compare whole strings,
 * so a change of wording has to be made here as well. Each disk test works in a temporary folder
 * of its own, and within one test the steps build on the files left by the steps before.
 */
#include "qvx-core/op_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;

using testing_support::read_file;
using testing_support::write_file;

// Each row is one issue with its Portuguese and its English message. The first rows go through
// different kinds, and the plain `Text` rows at the end add the operations not yet used, so that
// all fourteen labels are checked.
TEST(IssueMessage, Table) {
    struct Case {
        Issue issue;
        std::string pt;
        std::string en;
    };
    // The first row has no name and so no space before the colon. Texts that arrive already
    // worded, such as that of `ConversionText`, are the same in both columns.
    const std::vector<Case> cases = {
        {{issue::Text{"disco cheio"}, "", OpKind::log}, "log: disco cheio", "log: disco cheio"},
        {{issue::AlreadyExists{}, "a.jpg", OpKind::convert},
         "converter a.jpg: já existe",
         "convert a.jpg: already exists"},
        {{issue::AlreadyExists{"sub/b.jpg"}, "sub/a.jpg", OpKind::rename},
         "renomear sub/a.jpg: já existe sub/b.jpg",
         "rename sub/a.jpg: already exists: sub/b.jpg"},
        {{issue::TargetExists{"IMG_1.jpg"}, "2024.jpg", OpKind::undo},
         "desfazer 2024.jpg: IMG_1.jpg já existe",
         "undo 2024.jpg: IMG_1.jpg already exists"},
        {{issue::ExistsInFolder{}, "x", OpKind::promote},
         "promover x: já existe na pasta",
         "promote x: already exists in the folder"},
        {{issue::CopyNotFound{}, "x", OpKind::deleteSource},
         "apagar x: cópia não encontrada",
         "delete x: copy not found"},
        {{issue::CopySizeDiffers{}, "x", OpKind::delete_},
         "excluir x: cópia com tamanho diferente do original",
         "delete x: copy size differs from the original"},
        {{issue::FileGone{}, "x", OpKind::undoCopy},
         "desfazer cópia x: arquivo não existe mais",
         "undo copy x: file no longer exists"},
        {{issue::OriginalNameKept{"o destino já existe"}, "IMG_0001.JPG", OpKind::rename},
         "renomear IMG_0001.JPG: o destino já existe (nome original mantido)",
         "rename IMG_0001.JPG: o destino já existe (original name kept)"},
        {{issue::InvalidWindowsName{}, "a", OpKind::rename},
         "renomear a: nome de arquivo inválido (reservado, ou com um caractere como : ? * |)",
         "rename a: invalid file name (reserved, or with a character such as : ? * |)"},
        {{issue::ConversionText{"conversor HEIC indisponível"}, "a.heic", OpKind::convert},
         "converter a.heic: conversor HEIC indisponível",
         "convert a.heic: conversor HEIC indisponível"},
        {{issue::OriginalKept{}, "IMG_1.jpg", OpKind::deleteSource},
         "apagar IMG_1.jpg: mantido, a cópia não foi promovida",
         "delete IMG_1.jpg: kept, its copy was not promoted"},
        {{issue::Text{"t"}, "a", OpKind::deleteOriginal},
         "apagar original a: t",
         "delete original a: t"},
        {{issue::Text{"t"}, "a", OpKind::createDir}, "criar a: t", "create a: t"},
        {{issue::Text{"t"}, "a", OpKind::copy}, "copiar a: t", "copy a: t"},
        {{issue::Text{"t"}, "a", OpKind::move}, "mover a: t", "move a: t"},
        {{issue::Text{"t"}, "a", OpKind::remove}, "remover a: t", "remove a: t"},
        {{issue::Text{"t"}, "a", OpKind::replace}, "substituir a: t", "replace a: t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(issue_message(c.issue, false), c.pt);
        EXPECT_EQ(issue_message(c.issue, true), c.en);
    }
}

TEST(OpKind, TagsAreTheMemberNames) {
    std::set<std::string_view> tags;
    // The bound follows the last value of the enum and must grow with it. A value beyond the table
    // would repeat "delete" and leave the set one short.
    for (int i = 0; i <= 13; ++i)
        tags.insert(op_kind_tag(static_cast<OpKind>(i)));
    EXPECT_EQ(tags.size(), 14u);
    // The count alone would not notice rows in the wrong order; these three pin rows 0, 3 and 10.
    EXPECT_EQ(op_kind_tag(OpKind::delete_), "delete");
    EXPECT_EQ(op_kind_tag(OpKind::deleteOriginal), "deleteOriginal");
    EXPECT_EQ(op_kind_tag(OpKind::undoCopy), "undoCopy");
}

TEST(OpError, JsonKeysInOrderAndSystemText) {
    const Issue i = op_error(OpKind::delete_, "a.jpg", fs::OsError{ENOENT});
    EXPECT_EQ(i.kind, IssueKind(issue::Text{"No such file or directory (os error 2)"}));
    const nlohmann::ordered_json j = to_op_error(i, true);
    // Compares the written text and not the parsed object, so the order of the keys counts. The
    // raw string needs its delimiter `j` because the message itself holds `)"`, which would end a
    // plain one.
    EXPECT_EQ(
        j.dump(),
        R"j({"op":"delete","path":"a.jpg","message":"delete a.jpg: No such file or directory (os error 2)"})j");
    // A program-made error shows its own text.
    EXPECT_EQ(op_error(OpKind::log, "", FileError{EIO, "mine"}).kind,
              IssueKind(issue::Text{"mine"}));
}

TEST(RenameNoOverwrite, NeverReplacesAndReportsTheRightError) {
    testing_support::TempDir dir;
    // `a` has to survive every refused rename, since the last step moves it. The different
    // contents show whether either file was replaced.
    const auto a = dir.path() / "a.jpg", b = dir.path() / "b.jpg";
    write_file(a, "A");
    write_file(b, "B");

    auto r = rename_no_overwrite(a, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "o destino já existe");
    EXPECT_EQ(r.error().code, EEXIST);
    EXPECT_EQ(read_file(a), "A");
    EXPECT_EQ(read_file(b), "B");

    // A dangling link is something that exists.
    stdfs::create_symlink("nowhere", dir.path() / "link");
    // The link points at nothing, so a check that follows links, such as `stdfs::exists`, would
    // call the name free.
    EXPECT_EQ(rename_no_overwrite(a, dir.path() / "link").error().code, EEXIST);

    // A missing source reports the missing file, even when the target exists too.
    r = rename_no_overwrite(dir.path() / "missing.jpg", b);
    ASSERT_FALSE(r);
    // The system's text, and not "o destino já existe", shows that the missing source was noticed
    // before the existing target.
    EXPECT_EQ(r.error().display(), "No such file or directory (os error 2)");

    // Folders move too; a link is moved, not followed.
    stdfs::create_directory(dir.path() / "d");
    ASSERT_TRUE(rename_no_overwrite(dir.path() / "d", dir.path() / "e"));
    ASSERT_TRUE(rename_no_overwrite(dir.path() / "link", dir.path() / "link2"));
    // `is_symlink` looks at the link itself. Its target is still missing, so a rename that
    // followed it would have had nothing to move.
    EXPECT_TRUE(stdfs::is_symlink(dir.path() / "link2"));

    // The plain success comes last because it takes `a` away.
    ASSERT_TRUE(rename_no_overwrite(a, dir.path() / "c.jpg"));
    EXPECT_EQ(read_file(dir.path() / "c.jpg"), "A");
    EXPECT_FALSE(stdfs::exists(a));
}

TEST(RenameNoOverwrite, AcrossFileSystemsCopiesNothing) {
    testing_support::TempDir dir;
    const auto a = dir.path() / "a.jpg";
    write_file(a, "A");
    // /dev/shm is a different file system from the test folder on every supported machine.
    const stdfs::path other = "/dev/shm";
    if (!stdfs::is_directory(other))
        GTEST_SKIP() << "no second file system";
    // The process id keeps test runs at the same time from using one name. The path lies outside
    // the temporary folder, which therefore does not clean it up.
    const auto target = other / ("qvx-xdev-" + std::to_string(::getpid()));
    const auto r = rename_no_overwrite(a, target);
    ASSERT_FALSE(r);
    // EXDEV must reach the caller: a fallback to copy and delete would succeed here, and leave a
    // file at the target.
    EXPECT_EQ(r.error().code, EXDEV);
    EXPECT_FALSE(stdfs::exists(target));
    EXPECT_EQ(read_file(a), "A");
}

TEST(FolderNameVariants, CurrentLanguageFirst) {
    using V = std::vector<std::string>;
    // The parentheses round `V{...}` keep the preprocessor from taking the comma between the names
    // as one between macro arguments.
    EXPECT_EQ(folder_name_variants("renamed", kCopyFolderNames), (V{"renamed", "renomeados"}));
    EXPECT_EQ(folder_name_variants("renomeados", kCopyFolderNames), (V{"renomeados", "renamed"}));
    EXPECT_EQ(folder_name_variants("_livephoto_originals", kLivePhotoFolderNames),
              (V{"_livephoto_originals", "_originais_livephoto"}));
    // A name outside the pair is kept in front, followed by both members, Portuguese first.
    EXPECT_EQ(folder_name_variants("other", kCopyFolderNames),
              (V{"other", "renomeados", "renamed"}));
}

TEST(NextEntryName, SkipsNamesThatAreNotUtf8AndEndsForGood) {
    testing_support::TempDir dir;
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this name must be skipped. "sub"
    // shows that folders are listed as well.
    write_file(dir.path() / "\xff\xfe.jpg", "bad");
    write_file(dir.path() / "good.jpg", "g");
    stdfs::create_directory(dir.path() / "sub");

    FolderListing listing(dir.path());
    ASSERT_TRUE(listing.ok());
    // A set, because a directory gives its entries in no fixed order.
    std::set<std::string> names;
    while (auto n = next_entry_name(listing))
        names.insert(*n);
    EXPECT_EQ(names, (std::set<std::string>{"good.jpg", "sub"}));
    // One more call after the end must report the end again and not touch the closed stream.
    EXPECT_FALSE(next_entry_name(listing));

    // A folder that cannot be opened is told apart from an empty one only by `ok()`; reading from
    // it just ends at once.
    FolderListing missing(dir.path() / "nope");
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(next_entry_name(missing));
}

}  // namespace
}  // namespace qvx
