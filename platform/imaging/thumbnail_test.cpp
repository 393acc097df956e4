/*
 * Takes pictures made in memory through encoding, scaling and decoding, and compares the sizes,
 * pixels and errors that come out. The first tests cover the size arithmetic and the row averaging
 * alone. The later ones write files to a temporary folder and read them back, some with broken
 * content and some with headers rewritten to declare another size.
 */
#include "platform/imaging/thumbnail.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/imaging/jpeg_decode.hpp"
#include "platform/imaging/jpeg_encode.hpp"
#include "platform/imaging/png_codec.hpp"
#include "platform/imaging/row_scaler.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::imaging {
namespace {

TEST(RowScaler, FitsWithinASquareWithoutEnlarging) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(fit_within(4000, 3000, 96), Size(96, 72));
    EXPECT_EQ(fit_within(3000, 4000, 96), Size(72, 96));
    // The short side would scale to 64 / 10,000 of a pixel, so it is held at 1.
    EXPECT_EQ(fit_within(10000, 1, 64), Size(64, 1));
    EXPECT_EQ(fit_within(16, 16, 160), Size(16, 16));
    EXPECT_EQ(fit_within(0, 0, 16), Size(1, 1));
}

TEST(RowScaler, EachOutputPixelAveragesItsBlock) {
    // 4 x 2 source to 2 x 1: left block black and white, right block all 100.
    RowScaler scaler(4, 2, 2);
    // Four RGBA pixels a row: black and white fall in the left output pixel, the two greys in the
    // right one.
    const std::vector<std::uint8_t> row1{0,   0,   0,   255, 255, 255, 255, 255,
                                         100, 100, 100, 255, 100, 100, 100, 255};
    const std::vector<std::uint8_t> row2{0,   0,   0,   255, 255, 255, 255, 255,
                                         100, 100, 100, 255, 100, 100, 100, 255};
    scaler.add_row(row1);
    scaler.add_row(row2);
    const RgbaImage out = scaler.finish();
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 1u);
    // The left block holds two 0s and two 255s per colour: 510 / 4 = 127.5, which must round up to
    // 128, not be cut to 127.
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{128, 128, 128, 255, 100, 100, 100, 255}));
}

TEST(Thumbnail, PngRoundTripKeepsAlphaAndRefusesNonPictures) {
    qvx::testing_support::TempDir tmp;
    RgbaImage image{300, 150, std::vector<std::uint8_t>(300 * 150 * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = 10;
        image.pixels[i + 1] = 20;
        image.pixels[i + 2] = 30;
        image.pixels[i + 3] = 40;
    }
    const auto png = encode_png(image);
    ASSERT_TRUE(png);
    const auto path = tmp.path() / "a.png";
    // The temporary stream closes at the end of the statement, so the whole file is written before
    // the decoder opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    const auto decoded = decode_png_file_fitted(path, 100);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 100u);
    EXPECT_EQ(decoded->height, 50u);
    // All pixels are alike, so averaging must return the exact values; colours left multiplied by
    // the alpha of 40 would show here.
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->pixels.begin(), decoded->pixels.begin() + 4),
              (std::vector<std::uint8_t>{10, 20, 30, 40}));
    EXPECT_TRUE(thumbnail_png(path, 100, false));

    // The right signature followed by text gets past the choice of decoder and must fail in the
    // decoding itself.
    std::ofstream(tmp.path() / "fake.png") << "\x89PNG\r\n\x1a\n but broken";
    EXPECT_FALSE(thumbnail_png(tmp.path() / "fake.png", 100, false));
    std::ofstream(tmp.path() / "fake.mp4") << "not a video";
    EXPECT_FALSE(thumbnail_png(tmp.path() / "fake.mp4", 100, true));
    EXPECT_FALSE(thumbnail_png(tmp.path(), 100, false));  // a folder
}

// Standard CRC-32 of PNG chunks, so that a patched header is still a well-formed chunk.
std::uint32_t png_crc(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes the low `bytes` bytes of `v`, highest first: 50,000 in two bytes becomes C3 50.
void put_be(std::uint8_t* at, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        at[i] = static_cast<std::uint8_t>(v & 0xFF);
}

// A real small picture whose header is rewritten to declare `w` x `h`: decoding it in full
// would take many seconds (or all memory); the header check answers at once.
TEST(Thumbnail, HeaderDeclaringMorePixelsThanTheBudgetGivesNoThumbnail) {
    qvx::testing_support::TempDir tmp;
    struct Case {
        std::uint32_t w, h;
        bool within;
    };
    // The second case has just 700,000 pixels but one very long side; the third, 108 million
    // pixels, must pass the header check.
    const Case cases[] = {{50'000, 50'000, false}, {70'000, 10, false}, {12'000, 9'000, true}};
    for (const auto& c : cases) {
        RgbaImage small{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 200)};
        auto png = encode_png(small).value();
        put_be(png.data() + 16, c.w, 4);  // IHDR: width, height, then the chunk's CRC
        put_be(png.data() + 20, c.h, 4);
        // The CRC covers the chunk's type and its 13 data bytes, 17 from offset 12, and is stored
        // right after them at 29.
        put_be(png.data() + 29, png_crc(png.data() + 12, 17), 4);
        const auto path = tmp.path() / "huge.png";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
        const auto decoded = decode_png_file_fitted(path, 100);
        ASSERT_FALSE(decoded);  // within the budget, the rows are missing
        // Every case fails to decode, so the error text is what tells a refused header from
        // missing rows.
        EXPECT_EQ(decoded.error().text().find("too large") != std::string::npos, !c.within)
            << c.w << "x" << c.h << ": " << decoded.error().text();
        EXPECT_FALSE(thumbnail_png(path, 100, false));

        if (c.within || c.w > 65'535)
            continue;  // a JPEG cannot declare more than 65,535 on a side
        RgbImage rgb{8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 200)};
        auto jpeg = encode_jpeg(rgb).value();
        // The search for the baseline frame header (FF C0) starts after the two-byte start marker.
        std::size_t sof = 2;
        while (sof + 9 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0))
            ++sof;
        ASSERT_LT(sof + 9, jpeg.size());
        // Marker, length and precision take five bytes; then come the height and the width, in
        // that order, unlike in PNG.
        put_be(jpeg.data() + sof + 5, c.h, 2);
        put_be(jpeg.data() + sof + 7, c.w, 2);
        const auto from_jpeg = decode_jpeg_fitted(jpeg, 100);
        ASSERT_FALSE(from_jpeg);
        EXPECT_NE(from_jpeg.error().text().find("too large"), std::string::npos);
    }
}

}  // namespace
}  // namespace qvx::imaging
