#include "qvx-core/source_note.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

using testing_support::write_file;
using Bytes = std::vector<std::uint8_t>;

// SOI, a JFIF APP0, an EXIF APP1, a quantisation table, the scan header and EOI: the segments a
// converted JPEG starts with, its image data left out.
Bytes tiny_jpeg() {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F'};
    const Bytes app1 = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
    const Bytes dqt = {0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01};
    const Bytes sos = {0xFF, 0xDA, 0x00, 0x02, 0x11, 0x22, 0xFF, 0xD9};
    for (const Bytes* part : {&app1, &dqt, &sos})
        b.insert(b.end(), part->begin(), part->end());
    return b;
}

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

TEST(SourceNote, GoesAfterTheJfifAndExifBlocksAndIsReadBack) {
    const SourceNote note{"IMG_0001.HEIC", 2'345'678'901ull};
    const Bytes jpeg = tiny_jpeg();
    const Bytes noted = with_source_note(jpeg, note);
    ASSERT_GT(noted.size(), jpeg.size());
    // The first 20 bytes (SOI, APP0, APP1) keep their places; the note comes next.
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.begin() + 20, noted.begin()));
    EXPECT_EQ(noted[20], 0xFF);
    EXPECT_EQ(noted[21], 0xEF);
    EXPECT_TRUE(std::equal(jpeg.begin() + 20, jpeg.end(), noted.end() - (jpeg.size() - 20)));
    EXPECT_EQ(source_note_in(noted), note);
    EXPECT_EQ(source_note_in(jpeg), std::nullopt);

    // Not a JPEG, or a name no segment holds: unchanged.
    const Bytes png = {0x89, 'P', 'N', 'G'};
    EXPECT_EQ(with_source_note(png, note), png);
    EXPECT_EQ(with_source_note(jpeg, SourceNote{std::string(70000, 'a'), 1}), jpeg);
    // Another program's APP15, or a damaged note, is no note.
    Bytes foreign = jpeg;
    const Bytes app15 = {0xFF, 0xEF, 0x00, 0x06, 'Q', 'V', 'X', 'S'};
    foreign.insert(foreign.begin() + 20, app15.begin(), app15.end());
    EXPECT_EQ(source_note_in(foreign), std::nullopt);
    Bytes cut = noted;
    cut[24 + 7 + 1 + 8 + 1] = 0xFF;  // the name's length runs past the segment
    EXPECT_EQ(source_note_in(cut), std::nullopt);
}

TEST(SourceNote, TellsTheHeicsWhoseJpegTheProgramMade) {
    testing_support::TempDir dir;
    const auto& d = dir.path();
    const auto jpeg_of = [](const std::string& name, std::uint64_t size) {
        return text_of(with_source_note(tiny_jpeg(), SourceNote{name, size}));
    };
    // Converted on arrival, original kept.
    write_file(d / "IMG_1.HEIC", "heic-one");
    write_file(d / "IMG_1.jpg", jpeg_of("IMG_1.HEIC", 8));
    // A JPEG of the same name the program did not make (no note): not converted.
    write_file(d / "IMG_2.HEIC", "heic-two");
    write_file(d / "IMG_2.jpg", text_of(tiny_jpeg()));
    // A note of another size (the HEIC was replaced since): not converted.
    write_file(d / "IMG_3.HEIC", "heic-three");
    write_file(d / "IMG_3.jpg", jpeg_of("IMG_3.HEIC", 3));
    // Renamed together since: the JPEG of its stem gives its size.
    write_file(d / "20240101_120000.heic", "heic-four");
    write_file(d / "20240101_120000.jpg", jpeg_of("IMG_4.HEIC", 9));
    // A JPEG under another name that names the HEIC (a twin's name taken): converted.
    write_file(d / "IMG_5.HEIC", "heic-five");
    write_file(d / "other.JPEG", jpeg_of("IMG_5.HEIC", 9));
    // Its JPEG in another folder does not count; one in its own sub-folder does.
    write_file(d / "IMG_6.HEIC", "heic-six");
    write_file(d / "sub/IMG_6.jpg", jpeg_of("IMG_6.HEIC", 8));
    write_file(d / "sub/IMG_7.HEIC", "heic-seven");
    write_file(d / "sub/IMG_7.jpg", jpeg_of("IMG_7.HEIC", 10));

    ScanResult scan;
    scan.renames = {{"IMG_1.HEIC", "a.heic"}, {"IMG_2.HEIC", "b.heic"},
                    {"IMG_3.HEIC", "c.heic"}, {"IMG_5.HEIC", "e.heic"},
                    {"IMG_6.HEIC", "f.heic"}, {"sub/IMG_7.HEIC", "sub/g.heic"}};
    scan.already_in_pattern = {"20240101_120000.heic", "20240101_120000.jpg"};
    EXPECT_EQ(heics_with_their_jpeg(d, scan),
              (NameSet{"20240101_120000.heic", "IMG_1.HEIC", "IMG_5.HEIC", "sub/IMG_7.HEIC"}));
}

}  // namespace
}  // namespace qvx
