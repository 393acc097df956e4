// The undo record is read back exactly as written, and any record that is not whole (torn by a
// kill, altered, or naming a path outside the folder) is refused; the older forms are still
// read, without identities, so that they are set aside rather than taken for foreign bytes.
#include "qvx-core/undo_record.hpp"

#include <gtest/gtest.h>

namespace qvx {
namespace {

UndoRecord sample() {
    UndoRecord r;
    r.run = 0xfedcba9876543210ull;
    r.renamed_pairs = {{"a,b.jpg", "2024/01/x\ny.jpg"}, {"s1.jpg", "s2.jpg"}};
    r.renamed_ids = {ContentId{123, 0xffffffffffffffffull}, std::nullopt};
    r.moved_files = {"IMG_1.MOV"};
    r.moved_ids = {ContentId{5, 3}};
    r.converted_pairs = {{"IMG_1.HEIC", "20240101_120001.jpg"}};
    r.converted_ids = {ContentId{0, 42}};
    r.stamped_before = {"s1.jpg"};
    r.created_folders = {"2024", "2024/01"};
    r.log_offset = 4096;
    r.english = true;
    return r;
}

TEST(UndoRecord, ReadsBackWhatItWrote) {
    const UndoRecord r = sample();
    EXPECT_EQ(decode_undo_record(encode_undo_record(r)), r);
    UndoRecord copy_mode;
    copy_mode.copy_mode = true;
    copy_mode.originals_kept = false;
    copy_mode.copied_pairs = {{"a.jpg", "b.jpg"}};
    copy_mode.copied_ids = {std::nullopt};  // and no run: the log could not take its line
    EXPECT_EQ(decode_undo_record(encode_undo_record(copy_mode)), copy_mode);
}

TEST(UndoRecord, RefusesWhatIsNotWhole) {
    const std::string text = encode_undo_record(sample());
    for (std::size_t cut : {std::size_t{0}, std::size_t{11}, text.size() / 2, text.size() - 1})
        EXPECT_FALSE(decode_undo_record(text.substr(0, cut)).has_value()) << cut;
    std::string altered = text;
    altered[text.find("s2.jpg")] = 't';
    EXPECT_FALSE(decode_undo_record(altered).has_value());
    UndoRecord outside = sample();
    outside.renamed_pairs[1].old_name = "../elsewhere.jpg";
    EXPECT_FALSE(decode_undo_record(encode_undo_record(outside)).has_value());
}

TEST(UndoRecord, TheOlderFormsAreReadWithoutIdentities) {
    // The first form, and the second one, which knew files by inode number and time.
    for (const std::string& text :
         {std::string("qvx-undo 1\nerk\n7\nr5:a.jpg5:b.jpg\nm3:x.m\nend\n"),
          std::string("qvx-undo 2\nerk\n7\nd 2049,77,0,0\nr5:a.jpg5:b.jpg "
                      "2049,10,123,1700000000123456789\nend\n919af9edd8a793e0\n")}) {
        const auto r = decode_undo_record(text);
        ASSERT_TRUE(r.has_value()) << text;
        EXPECT_LT(r->version, 3u);
        EXPECT_FALSE(r->run.has_value());
        EXPECT_EQ(r->renamed_pairs.front(), (RenamePair{"a.jpg", "b.jpg"}));
        EXPECT_TRUE(r->renamed_ids.empty());
        EXPECT_EQ(r->log_offset, 7u);
    }
}

}  // namespace
}  // namespace qvx
