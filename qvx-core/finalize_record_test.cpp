#include "qvx-core/finalize_record.hpp"

#include <gtest/gtest.h>

namespace qvx {
namespace {

TEST(FinalizeRecord, NamesOfAnyBytesComeBackAndATornRecordIsNone) {
    const FinalizeRecord record{
        {{"a.jpg", "2024/07/x.jpg"}, {"line\nbreak 3:x.jpg", "c\n\nend\n.jpg"}, {"\xff.jpg", ""}},
        {"live/IMG_1.MOV"},
        {"k.HEIC"},
        true};
    const std::string text = encode_finalize_record(record);
    EXPECT_EQ(decode_finalize_record(text), record);
    EXPECT_EQ(decode_finalize_record(encode_finalize_record({})), FinalizeRecord{});
    for (std::size_t cut = 0; cut < text.size(); ++cut)
        EXPECT_EQ(decode_finalize_record(text.substr(0, cut)), std::nullopt) << cut;
    EXPECT_EQ(decode_finalize_record(text + "x"), std::nullopt);
}

// A record is read from a folder another person may have prepared: a name that climbs out of
// the folder, or an absolute one, makes the record foreign.
TEST(FinalizeRecord, ANameThatLeadsOutsideTheFolderMakesTheRecordForeign) {
    const FinalizeRecord bad[] = {
        {{{"../outside.jpg", "20240101_120000.jpg"}}, {}, {}, false},
        {{{"a.jpg", "2024/../../x.jpg"}}, {}, {}, false},
        {{{"/etc/passwd", "x.jpg"}}, {}, {}, false},
        {{}, {"live/./IMG_1.MOV"}, {}, false},
        {{}, {}, {"a//k.HEIC"}, false},
        {{}, {".."}, {}, false},
    };
    for (const FinalizeRecord& record : bad)
        EXPECT_EQ(decode_finalize_record(encode_finalize_record(record)), std::nullopt);
}

}  // namespace
}  // namespace qvx
