#include "platform/imaging/exif_orientation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/imaging/jpeg_encode.hpp"
#include "platform/imaging/png_codec.hpp"
#include "platform/imaging/thumbnail.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::imaging {
namespace {

// A JPEG of nothing but SOI, an APP1 Exif block with one Orientation entry and EOI.
std::vector<std::uint8_t> exif_jpeg(int orientation, bool little) {
    const auto u16 = [little](std::vector<std::uint8_t>& b, unsigned v) {
        if (little)
            b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        else
            b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    const auto u32 = [&u16, little](std::vector<std::uint8_t>& b, unsigned v) {
        u16(b, little ? v & 0xFFFF : v >> 16);
        u16(b, little ? v >> 16 : v & 0xFFFF);
    };
    std::vector<std::uint8_t> tiff{std::uint8_t(little ? 'I' : 'M'),
                                   std::uint8_t(little ? 'I' : 'M')};
    u16(tiff, 42);
    u32(tiff, 8);
    u16(tiff, 2);  // two entries: another tag first, then Orientation
    u16(tiff, 0x010F), u16(tiff, 2), u32(tiff, 4), tiff.insert(tiff.end(), {'A', 'c', 'm', 0});
    u16(tiff, 0x0112), u16(tiff, 3), u32(tiff, 1), u16(tiff, static_cast<unsigned>(orientation));
    u16(tiff, 0);
    u32(tiff, 0);
    std::vector<std::uint8_t> app1{'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    std::vector<std::uint8_t> out{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xE1};
    const std::size_t length = app1.size() + 2;
    out.insert(out.end(), {std::uint8_t(length >> 8), std::uint8_t(length)});
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

TEST(ExifOrientation, ReadsEveryValueInBothByteOrders) {
    for (int value = 0; value <= 9; ++value)
        for (const bool little : {true, false}) {
            const int expected = value >= 1 && value <= 8 ? value : 1;
            EXPECT_EQ(jpeg_exif_orientation(exif_jpeg(value, little)), expected)
                << value << (little ? " II" : " MM");
        }
    // Cut anywhere, the reader never reads past the end and says 1 where it cannot tell.
    const auto full = exif_jpeg(6, true);
    for (std::size_t n = 0; n < full.size() - 2; ++n)
        EXPECT_EQ(jpeg_exif_orientation(std::span(full).first(n)), 1) << n;
    EXPECT_EQ(jpeg_exif_orientation(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xDA, 0, 2}), 1);
}

// Stored pixels a b c / d e f (3 wide, 2 high), each told apart by its red value.
TEST(ExifOrientation, TurnsAndMirrorsThePixelsForEachValue) {
    RgbaImage stored{3, 2, {}};
    for (const char p : std::string("abcdef"))
        stored.pixels.insert(stored.pixels.end(), {std::uint8_t(p), 0, 0, 255});
    const struct {
        int orientation;
        std::uint32_t width;
        std::string shown;  // rows top to bottom
    } cases[] = {
        {1, 3, "abcdef"}, {2, 3, "cbafed"}, {3, 3, "fedcba"}, {4, 3, "defabc"}, {5, 2, "adbecf"},
        {6, 2, "daebfc"}, {7, 2, "fcebda"}, {8, 2, "cfbead"}, {0, 3, "abcdef"}, {9, 3, "abcdef"},
    };
    for (const auto& c : cases) {
        const RgbaImage out = apply_exif_orientation(stored, c.orientation);
        EXPECT_EQ(out.width, c.width) << c.orientation;
        EXPECT_EQ(out.height, 6 / c.width) << c.orientation;
        std::string shown;
        for (std::size_t i = 0; i < out.pixels.size(); i += 4)
            shown += static_cast<char>(out.pixels[i]);
        EXPECT_EQ(shown, c.shown) << c.orientation;
    }
}

TEST(ExifOrientation, ThumbnailOfAPortraitPhoneJpegIsUpright) {
    // 40 x 20 stored, left half black, right half white; Orientation 6 shows it 20 x 40 with
    // the white half on the bottom (the stored right side turns to the bottom).
    RgbImage rgb{40, 20, std::vector<std::uint8_t>(40 * 20 * 3, 0)};
    for (std::size_t y = 0; y < 20; ++y)
        for (std::size_t x = 20; x < 40; ++x)
            for (int k = 0; k < 3; ++k)
                rgb.pixels[(y * 40 + x) * 3 + k] = 255;
    std::vector<std::uint8_t> jpeg = encode_jpeg(rgb).value();
    const std::vector<std::uint8_t> exif = exif_jpeg(6, false);
    // Its APP1 segment goes right after the encoder's SOI.
    jpeg.insert(jpeg.begin() + 2, exif.begin() + 8, exif.end() - 2);
    testing_support::TempDir dir;
    const auto path = dir.path() / "portrait.jpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    const auto png = thumbnail_png(path, 40, false);
    ASSERT_TRUE(png);
    const auto png_path = dir.path() / "thumb.png";
    std::ofstream(png_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    const RgbaImage thumb = decode_png_file_fitted(png_path, 40).value();
    ASSERT_EQ(thumb.width, 20u);
    ASSERT_EQ(thumb.height, 40u);
    EXPECT_LT(thumb.pixels[(2 * 20 + 10) * 4], 40);    // top: the stored left half, black
    EXPECT_GT(thumb.pixels[(37 * 20 + 10) * 4], 215);  // bottom: the stored right half, white
}

}  // namespace
}  // namespace qvx::imaging
