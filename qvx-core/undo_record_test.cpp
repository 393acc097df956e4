// The older text form of the undo's record (which earlier versions wrote, and the undo still
// reads) is read back exactly as written, and any record that is not whole (torn by a kill,
// altered, or naming a path outside the folder) is refused; the oldest forms are read for their
// names only, and set aside.
#include "qvx-core/undo_record.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qvx-core/rename_log.hpp"

namespace qvx {
namespace {

UndoRecord sample() {
    UndoRecord r;
    r.run = 0xfedcba9876543210ull;
    r.renamed_pairs = {{"a,b.jpg", "2024/01/x\ny.jpg"}, {"s1.jpg", "s2.jpg"}};
    r.renamed_states = {{UndoState::Is::failed, 13}, {UndoState::Is::aside}};
    r.moved_files = {"IMG_1.MOV"};
    r.moved_states = {{UndoState::Is::exists}};
    r.converted_pairs = {{"IMG_1.HEIC", "20240101_120001.jpg"}};
    r.converted_states = {{UndoState::Is::done}};
    r.phase = 2;
    r.steps = {{"2024/01/x\ny.jpg", "a,b.jpg", UndoStep::What::rename, 0, false},
               {".tmp_rename_s1.jpg", "s1.jpg", UndoStep::What::rename, 1, false},
               {"20240101_120001.jpg", "", UndoStep::What::jpeg, 0, false}};
    r.stamped_before = {"s1.jpg"};
    r.created_folders = {"2024", "2024/01"};
    r.log_offset = 4096;
    r.english = true;
    return r;
}

// A record of the third form: a swap, each file known by its size and a fingerprint.
std::string v3_record() {
    std::string body = "qvx-undo 3\nerk\n7\nu12\nr5:a.jpg5:b.jpg 9,77\nr5:b.jpg5:a.jpg -\nend\n";
    return body + fmt::format("{:016x}\n", text_digest(body));
}

TEST(UndoRecord, ReadsBackWhatItWrote) {
    const UndoRecord r = sample();
    EXPECT_EQ(decode_undo_record(encode_undo_record(r)), r);
    UndoRecord copy_mode;
    copy_mode.copy_mode = true;
    copy_mode.originals_kept = false;
    copy_mode.copied_pairs = {{"a.jpg", "b.jpg"}};
    copy_mode.copied_states = {{}};  // and no run: the log could not take its line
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
    UndoRecord step_outside = sample();
    step_outside.steps[1].from = "/etc/passwd";
    EXPECT_FALSE(decode_undo_record(encode_undo_record(step_outside)).has_value());
    // A step that names no file of the record, or joins a chain whose names do not meet.
    UndoRecord no_item = sample();
    no_item.steps[2].index = 1;
    EXPECT_FALSE(decode_undo_record(encode_undo_record(no_item)).has_value());
    UndoRecord loose = sample();
    loose.steps[1].joins = true;
    EXPECT_FALSE(decode_undo_record(encode_undo_record(loose)).has_value());
}

TEST(UndoRecord, TheOlderFormsAreReadForTheirNamesAndTemporaries) {
    // The first form, the second one, which knew files by inode number and time, and the third,
    // which knew them by their bytes.
    for (const std::string& text :
         {std::string("qvx-undo 1\nerk\n7\nr5:a.jpg5:b.jpg\nm3:x.m\nend\n"),
          std::string("qvx-undo 2\nerk\n7\nd 2049,77,0,0\nr5:a.jpg5:b.jpg "
                      "2049,10,123,1700000000123456789\nend\n919af9edd8a793e0\n"),
          v3_record()}) {
        const auto r = decode_undo_record(text);
        ASSERT_TRUE(r.has_value()) << text;
        EXPECT_LT(r->version, kUndoRecordVersion);
        EXPECT_EQ(r->renamed_pairs.front(), (RenamePair{"a.jpg", "b.jpg"}));
        EXPECT_TRUE(r->renamed_states.empty());
        EXPECT_EQ(r->log_offset, 7u);
    }
}

// The temporaries an older undo may have used for a swap: both old names are new names.
TEST(UndoRecord, TheTemporariesOfASwapAreItsOldNamesBehindThePrefix) {
    const auto r = decode_undo_record(v3_record());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(undo_temporaries(*r),
              (std::vector<std::string>{".tmp_rename_a.jpg", ".tmp_rename_b.jpg"}));
}

}  // namespace
}  // namespace qvx
