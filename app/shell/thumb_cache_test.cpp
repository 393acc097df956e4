/*
 * Checks how image bytes become data URLs and how the cache counts, replaces, evicts and gives
 * back its answers. Each cache test builds its own `ThumbCache`, so no entry carries over. The
 * packing of Base64 answers shows only in that texts come back unchanged and count at full length.
 * Both limits are filled exactly before one more entry tips them over.
 */
#include "app/shell/thumb_cache.hpp"

#include <gtest/gtest.h>

#include "app/shell/data_url.hpp"

namespace qvx::shell {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// JPEG is the fallback: `BM` is enough for a bitmap, but `GIF` without its version, a lone `B` and
// no bytes at all come out as JPEG.
TEST(DataUrl, MimeTypeFollowsTheFirstBytes) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string url;
    };
    const Case cases[] = {
        {{0x89, 0x50, 0x4E, 0x47, 0x0D}, "data:image/png;base64,iVBORw0="},
        {bytes_of("GIF89a"), "data:image/gif;base64,R0lGODlh"},
        {bytes_of("BM"), "data:image/bmp;base64,Qk0="},
        {bytes_of("BMP"), "data:image/bmp;base64,Qk1Q"},
        {bytes_of("GIF"), "data:image/jpeg;base64,R0lG"},
        {{0xFF, 0xD8, 0xFF}, "data:image/jpeg;base64,/9j/"},
        {bytes_of("B"), "data:image/jpeg;base64,Qg=="},
        {{}, "data:image/jpeg;base64,"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(data_url(c.bytes), c.url);
    EXPECT_EQ(png_data_url({0x89, 0x50, 0x4E, 0x47}), "data:image/png;base64,iVBORw==");
}

// The counts are 10 + 0 + 5 = 15 bytes, then 3 + 0 + 5 = 8 after the replacement, then 3 once `c`
// is gone. An absent thumbnail is an entry of zero bytes.
TEST(ThumbCache, ReplacingAKeyMovesItToTheBackAndKeepsTheByteCount) {
    ThumbCache cache;
    cache.insert("a", std::string(10, 'x'));
    cache.insert("b", std::nullopt);
    cache.insert("c", std::string(5, 'y'));
    EXPECT_EQ(cache.bytes(), 15u);
    cache.insert("a", std::string(3, 'z'));
    EXPECT_EQ(cache.bytes(), 8u);
    EXPECT_EQ(cache.size(), 3u);
    const auto none = cache.get("b");
    ASSERT_TRUE(none);    // a hit...
    EXPECT_FALSE(*none);  // ...that says "no thumbnail"
    EXPECT_EQ(cache.get("missing"), std::nullopt);
    EXPECT_EQ(cache.remove("c"), std::optional<ThumbCache::Value>(std::string(5, 'y')));
    EXPECT_EQ(cache.bytes(), 3u);
    EXPECT_EQ(cache.remove("c"), std::nullopt);
}

TEST(ThumbCache, EvictsTheOldestInsertedBeyondTwoThousandEntries) {
    ThumbCache cache;
    for (int i = 0; i < 2000; ++i)
        cache.insert("k" + std::to_string(i), std::string("v"));
    // A hit does not refresh; re-inserting does.
    ASSERT_TRUE(cache.get("k0"));
    // Moves `k1` behind `k1999` at an unchanged 2,000 entries, so the next two insertions evict
    // `k0` and then `k2`.
    cache.insert("k1", std::string("again"));
    cache.insert("k2000", std::nullopt);
    EXPECT_EQ(cache.size(), 2000u);
    EXPECT_FALSE(cache.get("k0"));
    EXPECT_TRUE(cache.get("k1"));
    cache.insert("k2001", std::nullopt);
    EXPECT_FALSE(cache.get("k2"));
    EXPECT_TRUE(cache.get("k1"));
    // What is left is `k3` to `k1999` at one byte each, `again` at five, and two absent answers at
    // nothing.
    EXPECT_EQ(cache.bytes(), 1997u * 1 + 5u);
}

TEST(ThumbCache, EvictsTheOldestBeyondFortyEightMebibytes) {
    ThumbCache cache;
    const std::string mib(1 << 20, 'x');
    for (int i = 0; i < 48; ++i)
        cache.insert("k" + std::to_string(i), mib);
    // 48 times 1,048,576 is exactly 50,331,648: reaching the limit evicts nothing, only passing it
    // does.
    EXPECT_EQ(cache.bytes(), ThumbCache::kMaxBytes);
    EXPECT_EQ(cache.size(), 48u);
    cache.insert("one-more-byte", std::string("x"));
    EXPECT_FALSE(cache.get("k0"));
    EXPECT_TRUE(cache.get("k1"));
    EXPECT_EQ(cache.bytes(), ThumbCache::kMaxBytes - mib.size() + 1);
    // One answer larger than the whole budget evicts everything, itself included.
    cache.insert("huge", std::string(ThumbCache::kMaxBytes + 1, 'y'));
    // With the older entries gone, `huge` alone is still one byte over, so it goes too.
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(ThumbCache, GivesBackEveryAnswerExactlyAsItWasInsertedAndCountsItsText) {
    // Data URLs in Base64 are kept as their bytes; texts that would not come back the same from
    // those bytes (not the encoder's own form) are kept as they are.
    std::string big_bytes;
    // 37 is odd, so the bytes run through all 256 values; 7,000 leaves a remainder of one by
    // three, so the text ends in two padding characters.
    for (int i = 0; i < 7000; ++i)
        big_bytes += static_cast<char>((i * 37) & 0xFF);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(big_bytes.data());
    const std::string big = data_url(std::span(raw, big_bytes.size()));
    // `Qg==` and `Qh==` both decode to the byte 0x42, which encodes as `Qg==`; keeping only the
    // byte would change the second text.
    const std::string answers[] = {
        big,
        "data:image/jpeg;base64,",
        "data:image/jpeg;base64,Qg==",
        "data:image/png;base64,iVBORw==",
        "data:image/gif;base64,R0lG",
        "data:image/jpeg;base64,Qh==",      // bits left over after the last byte
        "data:image/jpeg;base64,Qg",        // no padding
        "data:image/jpeg;base64,Q===",      // too much padding
        "data:image/jpeg;base64,Qg==Qg==",  // padding inside
        "data:image/jpeg;base64,Q g=",      // a character outside the alphabet
        "data:image/jpeg;base64,-_8=",      // the URL-safe alphabet
        "data:text/plain,a;base64,Qg==",    // ";base64," after the comma is data
        "data:image/jpeg;base64",
        "not a data url",
        "",
    };
    ThumbCache cache;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < std::size(answers); ++i) {
        cache.insert("k" + std::to_string(i), answers[i]);
        total += answers[i].size();
    }
    EXPECT_EQ(cache.bytes(), total);
    for (std::size_t i = 0; i < std::size(answers); ++i)
        EXPECT_EQ(cache.get("k" + std::to_string(i)), std::optional<ThumbCache::Value>(answers[i]))
            << answers[i].substr(0, 40);
    EXPECT_EQ(cache.remove("k0"), std::optional<ThumbCache::Value>(big));
    EXPECT_EQ(cache.bytes(), total - big.size());
}

// The prefix keeps a file and a device item from sharing an entry, and a changed size or
// generation gives a different key.
TEST(ThumbCache, KeysNameTheirKind) {
    EXPECT_EQ(local_thumbnail_key(96, "/home/a/b.jpg"), "local:96:/home/a/b.jpg");
    EXPECT_EQ(device_thumbnail_key(3, "o1A"), "dev:3:o1A");
}

}  // namespace
}  // namespace qvx::shell
