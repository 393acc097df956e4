#include "qvx-core/job_record.hpp"

#include <gtest/gtest.h>

namespace qvx {
namespace {

std::string three_entries() {
    return frame_entry(1, "plan") + frame_entry(3, std::string("a\0b", 3)) + frame_entry(4, "");
}

TEST(JobRecord, ReadsEveryWholeEntryAndCountsEachDamagedStretch) {
    const std::string whole = three_entries();
    const std::vector<JobEntry> all{{1, "plan"}, {3, std::string("a\0b", 3)}, {4, ""}};
    EXPECT_EQ(read_job_entries(whole).entries, all);
    EXPECT_EQ(read_job_entries(whole).damaged, 0u);

    const std::size_t first = frame_entry(1, "plan").size();
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<JobEntry> entries;
    };
    std::string flipped = whole;
    flipped[first + 10] ^= 0x20;  // a byte of the second entry's payload
    std::string bad_length = whole;
    bad_length[first + 5] = '\x7f';  // the second entry's length
    const Case cases[] = {
        {"a torn tail", whole.substr(0, whole.size() - 3), {all[0], all[1]}},
        {"a changed byte", flipped, {all[0], all[2]}},
        {"a changed length", bad_length, {all[0], all[2]}},
        {"bytes put in between", whole.substr(0, first) + "xyz" + whole.substr(first), all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const JobRecordRead read = read_job_entries(c.bytes);
        EXPECT_EQ(read.entries, c.entries);
        EXPECT_EQ(read.damaged, 1u);
    }
}

TEST(JobRecord, PayloadsKeepNumbersAndNamesAsBytes) {
    RecordOut out;
    const std::string latin1 = "f\xf3to.jpg";  // not UTF-8: kept as the disk has it
    out.number(0).number(300).number(~0ULL).bytes(latin1).bytes("");
    RecordIn in(out.text());
    EXPECT_EQ(in.number(), 0u);
    EXPECT_EQ(in.number(), 300u);
    EXPECT_EQ(in.number(), ~0ULL);
    EXPECT_EQ(in.bytes(), latin1);
    EXPECT_EQ(in.bytes(), "");
    EXPECT_TRUE(in.at_end());
    EXPECT_EQ(in.number(), std::nullopt);
    RecordIn cut(std::string_view(out.text()).substr(0, out.text().size() - 4));
    cut.number(), cut.number(), cut.number();
    EXPECT_EQ(cut.bytes(), std::nullopt);
}

// Every record holds its entries in these bytes: the CRC-32C (Castagnoli) of the type and the
// payload, the payload's length, the type, the payload.
TEST(JobRecord, AnEntryIsFramedAsRecordsHoldIt) {
    EXPECT_EQ(frame_entry(1, "plan"), std::string("\xee\x93\xaa\x36\x04\x00\x00\x00\x01plan", 13));
}

}  // namespace
}  // namespace qvx
