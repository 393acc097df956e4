/*
 * Checks the record's text form through a round trip and a list of refused texts, then the taking
 * of its file in a temporary folder.
 */
#include "app/rename/apply_record.hpp"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx::folder_rename {
namespace {

// The fourth initialiser is `done`: {0, 209, 12, 0, 1} means 209 copied, 12 converted and 1 error.
// Both modes appear with and without it.
TEST(ApplyRecord, ReadsBackWhatItWrites) {
    for (const ApplyRecord& record :
         {ApplyRecord{false, 12, 0, std::nullopt}, ApplyRecord{true, 400, 40, std::nullopt},
          ApplyRecord{true, 400, 40, ApplyRecordDone{0, 209, 12, 0, 1}},
          ApplyRecord{false, 5, 2, ApplyRecordDone{3, 0, 1, 2, 0}}}) {
        const std::string text = encode_apply_record(record);
        EXPECT_EQ(decode_apply_record(text), record) << text;
    }
}

// In order: two texts that don't parse, an array, missing counts, an unknown mode, a negative
// count, a `done` without its counts and a `done` that is no object.
TEST(ApplyRecord, ATornOrForeignTextIsNoRecord) {
    for (const char* text :
         {"", "{", "[]", "{\"mode\":\"copy\"}", "{\"mode\":\"move\",\"files\":1,\"conversions\":0}",
          "{\"mode\":\"copy\",\"files\":-1,\"conversions\":0}",
          "{\"mode\":\"copy\",\"files\":1,\"conversions\":0,\"done\":{}}",
          "{\"mode\":\"copy\",\"files\":1,\"conversions\":0,\"done\":3}"})
        EXPECT_EQ(decode_apply_record(text), std::nullopt) << text;
}

TEST(ApplyRecord, IsTakenOnceAndOnlyWhenItIsAFileOfOurs) {
    testing_support::TempDir dir;
    EXPECT_EQ(take_apply_record(dir.path()), std::nullopt);

    const ApplyRecord record{true, 3, 1, ApplyRecordDone{0, 2, 1, 0, 0}};
    ASSERT_TRUE(write_apply_record(dir.path(), record));
    EXPECT_EQ(take_apply_record(dir.path()), record);
    EXPECT_EQ(take_apply_record(dir.path()), std::nullopt);

    // Something that is not ours at its name says nothing and stays.
    testing_support::write_file(dir.path() / "elsewhere", encode_apply_record(record));
    // The link leads to a valid record, so the empty answer comes from the link itself and not
    // from what it points at.
    std::filesystem::create_symlink("elsewhere", dir.path() / kApplyRecordName);
    EXPECT_EQ(take_apply_record(dir.path()), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / kApplyRecordName));
}

}  // namespace
}  // namespace qvx::folder_rename
