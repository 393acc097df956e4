/*
 * Checks HEIC decoding against the embedded sample, then checks that damaged bytes come back as a
 * described error.
 */
#include "platform/imaging/heif_decode.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/imaging/heic_probe.hpp"

namespace qvx::imaging {
namespace {

TEST(DecodeImageFromMemory, DecodesTheEmbeddedSample) {
    ASSERT_GT(kHeicProbeSample.size(), 100u);
    const auto image = decode_image_from_memory(kHeicProbeSample);
    ASSERT_TRUE(image) << image.error().text();
    EXPECT_EQ(image->width, 16u);
    EXPECT_EQ(image->height, 16u);
    // Three bytes per pixel without padding: 768 bytes.
    EXPECT_EQ(image->pixels.size(), 16u * 16u * 3u);
    EXPECT_TRUE(heic_decoder_works());
}

TEST(DecodeImageFromMemory, DamagedInputGivesLibheifsErrorText) {
    const std::vector<std::uint8_t> empty;
    std::vector<std::uint8_t> truncated(kHeicProbeSample.begin(), kHeicProbeSample.end());
    // Half the sample keeps a valid start but loses its end, unlike the empty and garbage inputs.
    truncated.resize(truncated.size() / 2);
    std::vector<std::uint8_t> garbage(300, 0x41);
    for (const auto* bytes :
         std::initializer_list<const std::vector<std::uint8_t>*>{&empty, &truncated, &garbage}) {
        const auto image = decode_image_from_memory(*bytes);
        ASSERT_FALSE(image);
        EXPECT_FALSE(image.error().message.empty());
        EXPECT_NE(image.error().code, 0u);
        // ImagingError::text() ends with a bracket only when the message is not empty.
        EXPECT_TRUE(image.error().text().ends_with(")"));
        // The probe must report false for the same bytes.
        EXPECT_FALSE(heic_decoder_works(*bytes));
    }
}

}  // namespace
}  // namespace qvx::imaging
