#include "qvx-core/rename_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;

using testing_support::read_file;
using testing_support::write_file;

TEST(CsvField, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"IMG 1.jpg", "IMG 1.jpg"},
        {"a,b.jpg", "\"a,b.jpg\""},
        {"say \"hi\".jpg", "\"say \"\"hi\"\".jpg\""},
        {"-x.jpg", "\"'-x.jpg\""},
        {"=SUM(A1).jpg", "\"'=SUM(A1).jpg\""},
        {"@x", "\"'@x\""},
        {"+x", "\"'+x\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"a\nb", "\"a\nb\""},
        {"a-b=c@d", "a-b=c@d"},  // guard characters count only at the start
        {"'quoted", "\"'quoted\""},
        {"sub/ação.jpg", "sub/ação.jpg"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(csv_field(in), out) << in;
}

TEST(LogLine, FieldsAndEmptyDestination) {
    EXPECT_EQ(log_line("delete", "a,b.jpg", std::nullopt), "delete,\"a,b.jpg\",\n");
    EXPECT_EQ(log_line("delete", "a.jpg", ""), "delete,a.jpg,\n");
    EXPECT_EQ(log_line("rename", "=x.jpg", "2024/x.jpg"), "rename,\"'=x.jpg\",2024/x.jpg\n");
}

TEST(WriteLogAtomic, ReplacesWithOneBomAndLeavesNoTemporary) {
    testing_support::TempDir dir;
    const auto log = dir.path() / "_rename_log.csv";
    write_file(log, "old content");
    ASSERT_TRUE(write_log_atomic(log, "acao,original,destino\n"));
    EXPECT_EQ(read_file(log),
              "\xEF\xBB\xBF"
              "acao,original,destino\n");
    EXPECT_FALSE(stdfs::exists(dir.path() / "_rename_log.csv.tmp"));

    ASSERT_TRUE(write_log_atomic(log, "\xEF\xBB\xBFx\n"));
    EXPECT_EQ(read_file(log), "\xEF\xBB\xBFx\n");
}

TEST(WriteLogAtomic, FailureLeavesTheOldLog) {
    testing_support::TempDir dir;
    const auto log = dir.path() / "_rename_log.csv";
    write_file(log, "keep");
    // The temporary cannot be created where a folder of its name stands.
    stdfs::create_directory(dir.path() / "_rename_log.csv.tmp");
    const auto r = write_log_atomic(log, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(read_file(log), "keep");
    // A folder that does not exist: the error comes back.
    EXPECT_FALSE(write_log_atomic(dir.path() / "nope" / "_rename_log.csv", "x"));
}

TEST(AppendLog, AppendsCreatesWithBomAndIgnoresEmptyText) {
    testing_support::TempDir dir;
    const auto log = dir.path() / "_rename_log.csv";
    append_log(log, "");
    EXPECT_FALSE(stdfs::exists(log));

    append_log(log, "rename,a,b\n");  // missing: created with a BOM, no header
    EXPECT_EQ(read_file(log), "\xEF\xBB\xBFrename,a,b\n");
    append_log(log, "undo-rename,b,a\n");  // existing: appended, no second BOM
    EXPECT_EQ(read_file(log), "\xEF\xBB\xBFrename,a,b\nundo-rename,b,a\n");

    append_log(dir.path() / "nope" / "_rename_log.csv", "x\n");  // swallowed
}

TEST(ReadLog, CountsDeletionLines) {
    testing_support::TempDir dir;
    const auto log = dir.path() / "_rename_log.csv";
    struct Case {
        std::string content;
        std::uint64_t count;
    };
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF"
         "acao,original,destino\ndelete,a.jpg,\nrename,b,c\ndelete,\"x,y\",\n",
         2},
        {"\xEF\xBB\xBF"
         "acao,original,destino\r\ndelete,a.jpg,\r\ndelete,b,\r\n",
         2},
        {"delete,\ndelete\n\"delete\",a,\n", 1},  // exactly "delete," counts; quoted never
        {"delete,a,", 1},                         // the last piece without a line feed
        {"\xEF\xBB\xBF"
         "delete,a,\n",
         1},  // BOM dropped before counting
        {"", 0},
        {"delete,\xff,\n", 0},  // not UTF-8
        // A quoted name holding a line feed is one record: what follows it is no deletion.
        {log_line("rename", "x\ndelete,y.jpg", "z.jpg") + "delete,a,\n", 1},
        {log_line("rename", "a\"\ndelete,b", "c") + log_line("delete", "d\ne", std::nullopt), 1},
    };
    for (const auto& c : cases) {
        write_file(log, c.content);
        EXPECT_EQ(read_log(log), c.count) << c.content;
    }
    EXPECT_EQ(read_log(dir.path() / "missing.csv"), 0u);
}

TEST(RenameLog, LinksAtTheLogOrItsTemporaryAreNeverWrittenThrough) {
    testing_support::TempDir dir, outside;
    const auto log = dir.path() / "_rename_log.csv";
    const auto victim = outside.path() / "victim.txt";
    write_file(victim, "victim");

    // A link at the temporary: replaced by a fresh file, the target never truncated.
    stdfs::create_symlink(victim, dir.path() / "_rename_log.csv.tmp");
    ASSERT_TRUE(write_log_atomic(log, "acao,original,destino\n"));
    EXPECT_EQ(read_file(victim), "victim");
    EXPECT_FALSE(stdfs::is_symlink(log));
    EXPECT_EQ(read_file(log),
              "\xEF\xBB\xBF"
              "acao,original,destino\n");

    // A link at the log itself: appends are lost rather than written to the target, and the
    // next full write replaces the link.
    stdfs::remove(log);
    stdfs::create_symlink(victim, log);
    append_log(log, "rename,a.jpg,b.jpg\n");
    EXPECT_EQ(read_file(victim), "victim");
    EXPECT_EQ(read_log_checked(log).error().code, ELOOP);
    ASSERT_TRUE(write_log_atomic(log, "x\n"));
    EXPECT_FALSE(stdfs::is_symlink(log));
    EXPECT_EQ(read_file(victim), "victim");
}

TEST(RenameLog, OversizedOrNonRegularLogIsUnreadable) {
    testing_support::TempDir dir;
    const auto log = dir.path() / "_rename_log.csv";
    write_file(log, "delete,a,\n");
    ASSERT_EQ(::truncate(log.c_str(), static_cast<off_t>(kMaxRenameLogBytes) + 1), 0);  // sparse
    EXPECT_EQ(read_log_checked(log).error().code, EFBIG);
    EXPECT_EQ(read_log(log), 0u);

    stdfs::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    EXPECT_EQ(read_log_checked(log).error().code, EINVAL);  // returns at once, no writer needed
    append_log(log, "rename,a.jpg,b.jpg\n");                // no reader: nothing waits
    EXPECT_TRUE(stdfs::is_fifo(log));
}

}  // namespace
}  // namespace qvx
