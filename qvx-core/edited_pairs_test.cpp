/*
 * Checks the renaming of files to typed names on real files in a temporary folder. One test tries
 * names that must be refused and looks for traces left behind; the other mixes skipped, failing
 * and good pairs in one call, then reads back the files and the log. Messages are compared in both
 * languages, so a change of wording shows up here.
 */
#include "qvx-core/edited_pairs.hpp"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using Pairs = std::vector<RenamePair>;

using testing_support::read_file;
using testing_support::write_file;

// Every refused name is tried on the same a.jpg, which works only because a refusal leaves the
// file where it was.
TEST(EditedPairs, RefusesNamesWindowsCannotHold) {
    testing_support::TempDir dir;
    write_file(dir.path() / "a.jpg", "a");
    // Some literals are split because b is a hex digit: "\x01b" would be read as one escape and
    // the letter lost. The bytes C2 85 are the UTF-8 form of the control character U+0085.
    const std::vector<std::string> refused = {"IMG.",
                                              "NUL.txt",
                                              "con",
                                              "COM1.jpg",
                                              "LPT¹",
                                              "a/b.jpg",
                                              "a\\b",
                                              "a:b",
                                              "a*b",
                                              "a?b",
                                              "a\"b",
                                              "a<b",
                                              "a>b",
                                              "a|b",
                                              ".",
                                              "..",
                                              "a\x01"
                                              "b",
                                              "a\xC2\x85"
                                              "b",
                                              "a\x7F"
                                              "b"};
    for (const auto& name : refused) {
        const auto out =
            apply_edited_pairs(dir.path(), {{"a.jpg", name}}, dir.path() / "_rename_log.csv");
        // ASSERT stops the test here, as the next lines read `errors[0]`, which must exist.
        ASSERT_EQ(out.errors.size(), 1u) << name;
        EXPECT_EQ(out.errors[0], (Issue{issue::InvalidWindowsName{}, "a.jpg", OpKind::rename}))
            << name;
        EXPECT_EQ(
            issue_message(out.errors[0], true),
            "rename a.jpg: invalid file name (reserved, or with a character such as : ? * |)");
        EXPECT_EQ(issue_message(out.errors[0], false),
                  "renomear a.jpg: nome de arquivo inválido (reservado, ou com um caractere como : "
                  "? * |)");
    }
    EXPECT_EQ(read_file(dir.path() / "a.jpg"), "a");
    // With no rename done there are no lines to append, and not even an empty log may appear.
    EXPECT_FALSE(stdfs::exists(dir.path() / "_rename_log.csv"));
}

// Pairs run in the order given, so x.jpg can come twice: the first is skipped as unchanged, the
// last renames it.
TEST(EditedPairs, RenamesBesideTheFileAndLogs) {
    testing_support::TempDir dir;
    const auto& d = dir.path();
    write_file(d / "sub/a.jpg", "a");
    write_file(d / "sub/b.jpg", "b");
    write_file(d / "sub/c.jpg", "c");
    write_file(d / "x.jpg", "x");
    write_file(d / "y.jpg", "y");
    const auto log = d / "_rename_log.csv";
    const auto out = apply_edited_pairs(d,
                                        {
                                            {"x.jpg", "  x.jpg \t"},  // same name once trimmed
                                            {"y.jpg", "   "},         // empty
                                            {"sub/a.jpg", "b.jpg"},   // taken
                                            {"gone.jpg", "g.jpg"},    // deleted meanwhile
                                            {"sub/c.jpg", " Férias 1.jpg "},
                                            {"x.jpg", "-x.jpg"},
                                        },
                                        log);
    // Both lists keep input order. Of six pairs two are renamed, two fail and two are skipped, and
    // the skipped ones appear in neither list.
    EXPECT_EQ(out.renamed, (Pairs{{"sub/c.jpg", "sub/Férias 1.jpg"}, {"x.jpg", "-x.jpg"}}));
    ASSERT_EQ(out.errors.size(), 2u);
    // The typed name was b.jpg, yet the message gives sub/b.jpg, the path that is really taken.
    EXPECT_EQ(issue_message(out.errors[0], true), "rename sub/a.jpg: already exists: sub/b.jpg");
    EXPECT_EQ(issue_message(out.errors[0], false), "renomear sub/a.jpg: já existe sub/b.jpg");
    EXPECT_EQ(issue_message(out.errors[1], false), "renomear gone.jpg: arquivo não existe mais");
    EXPECT_EQ(issue_message(out.errors[1], true), "rename gone.jpg: file no longer exists");
    EXPECT_EQ(read_file(d / "sub/Férias 1.jpg"), "c");
    // The refused pair must leave both its own file and the one holding the name with their old
    // content.
    EXPECT_EQ(read_file(d / "sub/a.jpg"), "a");
    EXPECT_EQ(read_file(d / "sub/b.jpg"), "b");
    // A missing log is created with a byte order mark and no header.
    EXPECT_EQ(read_file(log),
              "\xEF\xBB\xBFrename,sub/c.jpg,sub/Férias 1.jpg\n"
              "rename,x.jpg,\"'-x.jpg\"\n");

    // An existing log is appended to.
    write_file(d / "z.jpg", "z");
    apply_edited_pairs(d, {{"z.jpg", "zz.jpg"}}, log);
    // The tail holds the last old line followed directly by the new one, so nothing, such as a
    // second byte order mark, is written between two appends.
    EXPECT_TRUE(read_file(log).ends_with("\"'-x.jpg\"\nrename,z.jpg,zz.jpg\n"));
}

}  // namespace
}  // namespace qvx
