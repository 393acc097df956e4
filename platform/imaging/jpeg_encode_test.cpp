/*
 * Tests the JPEG encoder by inspecting its bytes and by decoding them again with libjpeg.
 * Single-colour pictures from `solid` make the expected pixels easy to state. The remaining tests
 * cover refused input and writing to disk, including the error text for a path that cannot be
 * opened.
 */
#include "platform/imaging/jpeg_encode.hpp"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/testing/temp_dir.hpp"

namespace qvx::imaging {
namespace {

// Appends the same three bytes w * h times, so the buffer length always matches the size
// encode_jpeg checks.
RgbImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbImage img{w, h, {}};
    for (std::uint32_t i = 0; i < w * h; ++i)
        img.pixels.insert(img.pixels.end(), {r, g, b});
    return img;
}

// Decodes with libjpeg itself (the default error handler exits, which a test may accept).
RgbImage decode(const std::vector<std::uint8_t>& bytes, int* h_samp0) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    // The component table is filled from the header, so the sampling factors can be read after
    // this call.
    jpeg_read_header(&cinfo, TRUE);
    *h_samp0 = cinfo.comp_info[0].h_samp_factor * 10 + cinfo.comp_info[0].v_samp_factor;
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    RgbImage out{cinfo.output_width, cinfo.output_height, {}};
    out.pixels.resize(out.stride() * out.height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + cinfo.output_scanline * out.stride();
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// The first value of the first quantization table: 3 at quality 90 (16 scaled by 20 %).
int first_quant_value(const std::vector<std::uint8_t>& jpeg) {
    // Starts after the two-byte FF D8. From the FF DB marker, two bytes give the length and one
    // the precision and table number, so the first value is at offset 5. Returns -1 if no table is
    // found.
    for (std::size_t i = 2; i + 5 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB)
            return jpeg[i + 5];
    return -1;
}

TEST(EncodeJpeg, QualityNinetyFourTwoZeroAndColoursInRgbOrder) {
    // Three clearly different channel values, so a swapped channel order would fail the checks
    // below.
    const RgbImage img = solid(40, 24, 200, 30, 90);
    const auto jpeg = encode_jpeg(img);
    ASSERT_TRUE(jpeg) << jpeg.error().text();
    ASSERT_GE(jpeg->size(), 4u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    EXPECT_EQ((*jpeg)[jpeg->size() - 2], 0xFF);
    EXPECT_EQ((*jpeg)[jpeg->size() - 1], 0xD9);
    EXPECT_EQ(first_quant_value(*jpeg), 3);

    int samp = 0;
    const RgbImage back = decode(*jpeg, &samp);
    EXPECT_EQ(samp, 22);  // luma 2x2 against chroma 1x1: 4:2:0
    ASSERT_EQ(back.width, 40u);
    ASSERT_EQ(back.height, 24u);
    // The pixel at column 20 of row 12, the middle of the picture: byte 120 * 12 + 3 * 20 = 1500.
    const std::uint8_t* px = back.pixels.data() + back.stride() * 12 + 3 * 20;
    // JPEG is lossy, so the colours are compared with a margin.
    EXPECT_NEAR(px[0], 200, 6);
    EXPECT_NEAR(px[1], 30, 6);
    EXPECT_NEAR(px[2], 90, 6);
}

TEST(EncodeJpeg, RefusesImpossibleInputWithLibjpegsText) {
    // A default picture is 0 x 0 and is refused before libjpeg is called.
    const auto empty = encode_jpeg(RgbImage{});
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().text().find("(0x"), std::string::npos);

    RgbImage short_buffer = solid(8, 8, 1, 2, 3);
    // An 8 x 8 picture needs 192 bytes, so 10 fails the buffer size check.
    short_buffer.pixels.resize(10);
    EXPECT_FALSE(encode_jpeg(short_buffer));

    // The buffer matches the size here, so the refusal comes from libjpeg itself, through
    // error_exit and the jump. One row keeps the picture at 210,000 bytes.
    const auto too_wide = encode_jpeg(solid(70000, 1, 0, 0, 0));
    ASSERT_FALSE(too_wide);
    EXPECT_NE(too_wide.error().message.find("65500"), std::string::npos)
        << too_wide.error().message;
}

TEST(EncodeJpegFile, WritesTheFileOrReportsTheSystemError) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "out.jpg";
    ASSERT_TRUE(encode_jpeg_file(solid(16, 16, 9, 9, 9), path));
    EXPECT_GT(std::filesystem::file_size(path), 100u);

    const auto below_file = path / "x.jpg";  // a folder that is a regular file
    const auto r = encode_jpeg_file(solid(16, 16, 9, 9, 9), below_file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, static_cast<std::uint32_t>(ENOTDIR));
    // ENOTDIR is 20 on Linux, hence 0x14. The exact match also shows that the "os error" ending
    // was removed.
    EXPECT_EQ(r.error().text(), "Not a directory (0x00000014)");
}

}  // namespace
}  // namespace qvx::imaging
