#include "platform/imaging/thumbnail.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/imaging/png_codec.hpp"
#include "platform/imaging/row_scaler.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::imaging {
namespace {

TEST(RowScaler, FitsWithinASquareWithoutEnlarging) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(fit_within(4000, 3000, 96), Size(96, 72));
    EXPECT_EQ(fit_within(3000, 4000, 96), Size(72, 96));
    EXPECT_EQ(fit_within(10000, 1, 64), Size(64, 1));
    EXPECT_EQ(fit_within(16, 16, 160), Size(16, 16));
    EXPECT_EQ(fit_within(0, 0, 16), Size(1, 1));
}

TEST(RowScaler, EachOutputPixelAveragesItsBlock) {
    // 4 x 2 source to 2 x 1: left block black and white, right block all 100.
    RowScaler scaler(4, 2, 2);
    const std::vector<std::uint8_t> row1{0,   0,   0,   255, 255, 255, 255, 255,
                                         100, 100, 100, 255, 100, 100, 100, 255};
    const std::vector<std::uint8_t> row2{0,   0,   0,   255, 255, 255, 255, 255,
                                         100, 100, 100, 255, 100, 100, 100, 255};
    scaler.add_row(row1);
    scaler.add_row(row2);
    const RgbaImage out = scaler.finish();
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 1u);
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
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    const auto decoded = decode_png_file_fitted(path, 100);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 100u);
    EXPECT_EQ(decoded->height, 50u);
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->pixels.begin(), decoded->pixels.begin() + 4),
              (std::vector<std::uint8_t>{10, 20, 30, 40}));
    EXPECT_TRUE(thumbnail_png(path, 100, false));

    std::ofstream(tmp.path() / "fake.png") << "\x89PNG\r\n\x1a\n but broken";
    EXPECT_FALSE(thumbnail_png(tmp.path() / "fake.png", 100, false));
    std::ofstream(tmp.path() / "fake.mp4") << "not a video";
    EXPECT_FALSE(thumbnail_png(tmp.path() / "fake.mp4", 100, true));
    EXPECT_FALSE(thumbnail_png(tmp.path(), 100, false));  // a folder
}

}  // namespace
}  // namespace qvx::imaging
