/*
 * Exercises the thumbnail code at two levels. Tests that call the command through the shell
 * fixture use files made on the spot, or a stored HEIC, and read the resulting size back out of
 * the data URL. The cache test calls local_thumbnail directly with makers that count their calls,
 * so it can tell a cached answer from a new one without decoding anything.
 */
#include "app/shell/local_thumbnail.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/shell/data_url.hpp"
#include "app/shell/testing/shell_fixture.hpp"
#include "platform/imaging/jpeg_encode.hpp"
#include "platform/imaging/png_codec.hpp"

namespace qvx::shell {
namespace {

using host::Json;
using testing_support::ShellFixture;
namespace stdfs = std::filesystem;

// Each character adds six bits, and a byte is taken out as soon as eight are waiting. For "iV" the
// values are 34 and 21, the buffer holds 34 * 64 + 21 = 2197, and 2197 >> 4 = 137, the 0x89 that
// starts a PNG; four bits wait for the next character. Decoding stops at the first character
// outside the alphabet, such as the "=" padding.
std::vector<std::uint8_t> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            break;
        // The buffer is never cleared: used bits move up and fall off the top, which is well
        // defined for an unsigned type, and the cast below keeps just the lowest eight.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    return out;
}

// The width and height of the PNG inside a "data:image/png;base64," URL.
std::pair<std::uint32_t, std::uint32_t> png_size(const Json& url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(url.is_string()) << url;
    // EXPECT_TRUE does not end the function, so the type is tested again before get, which would
    // throw on a null. The zero size then fails the caller's comparison.
    if (!url.is_string() || !url.get<std::string>().starts_with(prefix))
        return {0, 0};
    const auto png = decode_base64(url.get<std::string>().substr(prefix.size()));
    // A PNG opens with an 8-byte signature, then the header chunk's 4-byte length and 4-byte type.
    // Width and height follow at offsets 16 and 20, most significant byte first, so 24 bytes are
    // needed.
    if (png.size() < 24)
        return {0, 0};
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) |
               (std::uint32_t(png[at + 2]) << 8) | png[at + 3];
    };
    return {be32(16), be32(20)};
}

void write_bytes(const stdfs::path& path, const std::vector<std::uint8_t>& bytes) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void write_jpeg(const stdfs::path& path, std::uint32_t w, std::uint32_t h) {
    imaging::RgbImage image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    // The values run through 0, 7, 14 and so on, modulo 256, which gives the JPEG varied content
    // instead of one flat colour.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>(i * 7);
    write_bytes(path, imaging::encode_jpeg(image).value());
}

void write_png(const stdfs::path& path, std::uint32_t w, std::uint32_t h) {
    imaging::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 200)};
    write_bytes(path, imaging::encode_png(image).value());
}

TEST(LocalThumbnail, PicturesAndVideosGivePngsAndOtherFilesNull) {
    ShellFixture shell;
    const stdfs::path dir = shell.root() / "pictures";
    write_jpeg(dir / "photo.jpg", 640, 480);
    write_png(dir / "drawing.png", 200, 400);
    std::ofstream(dir / "notes.txt") << "not a picture";

    const Json jpeg =
        shell.invoke("qvx_local_thumbnail", {{"path", (dir / "photo.jpg").string()}, {"size", 96}})
            .value;
    // The longer side takes the size asked for: 640 shrinks to 96, a factor of 0.15, and 480 to
    // 72.
    EXPECT_EQ(png_size(jpeg), std::make_pair(96u, 72u));
    // With the height as the longer side, 400 becomes 160 and 200 becomes 80.
    const Json png =
        shell.invoke("qvx_local_thumbnail", {{"path", (dir / "drawing.png").string()}}).value;
    EXPECT_EQ(png_size(png), std::make_pair(80u, 160u));  // the default size, 160
    EXPECT_EQ(shell.invoke("qvx_local_thumbnail", {{"path", (dir / "notes.txt").string()}}).value,
              Json(nullptr));
    EXPECT_EQ(shell.invoke("qvx_local_thumbnail", {{"path", (dir / "missing.jpg").string()}}).value,
              Json(nullptr));

    // A picture smaller than asked is not enlarged.
    const char* source = std::getenv("QVX_SOURCE_DIR");
    // The fixture is found through this variable, so the test fails, rather than skips, when it is
    // not set.
    ASSERT_TRUE(source);
    const stdfs::path heic = stdfs::path(source) / "tests/fixtures/heic_probe_16x16.heic";
    EXPECT_EQ(png_size(shell.invoke("qvx_local_thumbnail", {{"path", heic.string()}}).value),
              std::make_pair(16u, 16u));

    // Keys hold the joined path and the size as asked.
    const auto cached = shell.state().thumbnails.with([&](ThumbCache& c) {
        return std::make_tuple(c.get(local_thumbnail_key(96, (dir / "photo.jpg").string())),
                               c.get(local_thumbnail_key(160, (dir / "notes.txt").string())),
                               c.size());
    });
    // The outer optional shows that the key is present, the inner one whether a thumbnail was
    // stored: the photo has one, the text file a remembered "none".
    EXPECT_TRUE(std::get<0>(cached) && *std::get<0>(cached));
    EXPECT_TRUE(std::get<1>(cached) && !*std::get<1>(cached));
    // One entry for each path asked about above: the JPEG, the PNG, the text file, the missing
    // file and the HEIC.
    EXPECT_EQ(std::get<2>(cached), 5u);
}

TEST(LocalThumbnail, AVideoGivesAFrame) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg (Debian's ffmpeg package) makes the test video";
    ShellFixture shell;
    const stdfs::path video = shell.root() / "clip.mp4";
    // One second of a 320x240 test pattern at ten frames a second. The path is in single quotes so
    // that the shell takes a path with blanks as one argument.
    const std::string make =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=10 "
        "-t 1 -pix_fmt yuv420p '" +
        video.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const Json url =
        shell.invoke("qvx_local_thumbnail", {{"path", video.string()}, {"size", 64}}).value;
    const auto [w, h] = png_size(url);
    // 320x240 within 64 is a division by five, which gives 64x48.
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
}

TEST(LocalThumbnail, RepeatsAnswerFromTheCacheAndSizesAreKeptApart) {
    ShellFixture shell;
    int made = 0;
    std::vector<std::uint32_t> sides;
    // Records the side it is given, which shows the value after clamping. Four bytes are enough,
    // because nothing in this test decodes the result.
    const ThumbnailMaker maker = [&](const stdfs::path&, std::uint32_t side) {
        ++made;
        sides.push_back(side);
        return std::optional<std::vector<std::uint8_t>>({0x89, 'P', 'N', 'G'});
    };
    AppState& state = shell.state();
    const auto first = local_thumbnail(state, "/x/a.jpg", std::nullopt, 96, maker);
    const auto again = local_thumbnail(state, "/x/a.jpg", std::nullopt, 96, maker);
    EXPECT_EQ(first, again);
    EXPECT_EQ(made, 1);
    local_thumbnail(state, "/x/a.jpg", std::nullopt, 10, maker);
    local_thumbnail(state, "/x/a.jpg", std::nullopt, 16, maker);
    local_thumbnail(state, "/x/a.jpg", std::nullopt, 5000, maker);
    // The second request for 96 adds no side, since it came from the cache; 10 is raised to 16 and
    // 5000 lowered to 1024.
    EXPECT_EQ(sides, (std::vector<std::uint32_t>{96, 16, 16, 1024}));
    // There are four entries although two of them were made with side 16: the key keeps the 10
    // that was asked for.
    EXPECT_EQ(state.thumbnails.with([](ThumbCache& c) { return c.size(); }), 4u);

    // "No thumbnail" is remembered too.
    const ThumbnailMaker none = [&](const stdfs::path&, std::uint32_t) {
        ++made;
        return std::optional<std::vector<std::uint8_t>>();
    };
    EXPECT_FALSE(local_thumbnail(state, "/x/b.txt", std::nullopt, 96, none));
    EXPECT_FALSE(local_thumbnail(state, "/x/b.txt", std::nullopt, 96, none));
    // The count stood at 4 after the sizes above, so the two calls with this maker ran it once.
    EXPECT_EQ(made, 5);

    // A relative path of two components below a folder.
    stdfs::path seen;
    const ThumbnailMaker record = [&](const stdfs::path& p, std::uint32_t) {
        seen = p;
        return std::optional<std::vector<std::uint8_t>>();
    };
    // No size is given, so the key looked up below holds the default, 160, together with the
    // joined path.
    local_thumbnail(state, "DCIM/img.jpg", std::string("/media/card"), std::nullopt, record);
    EXPECT_EQ(seen, "/media/card/DCIM/img.jpg");
    EXPECT_TRUE(state.thumbnails.with(
        [](ThumbCache& c) { return c.get("local:160:/media/card/DCIM/img.jpg").has_value(); }));
}

TEST(LocalThumbnail, ArgumentErrors) {
    ShellFixture shell;
    EXPECT_EQ(shell.invoke("qvx_local_thumbnail", Json::object()).value,
              Json("invalid args `path` for command `qvx_local_thumbnail`: command "
                   "qvx_local_thumbnail missing required key path"));
    // 4294967296 is one more than the largest 32-bit value. It must be refused as an argument, not
    // clamped to 1024.
    const auto big = shell.invoke("qvx_local_thumbnail", {{"path", "/a"}, {"size", 4294967296}});
    EXPECT_FALSE(big.ok);
    EXPECT_TRUE(big.value.get<std::string>().starts_with(
        "invalid args `size` for command `qvx_local_thumbnail`: "));
    EXPECT_FALSE(shell.invoke("qvx_local_thumbnail", {{"path", "/a"}, {"size", -1}}).ok);
}

}  // namespace
}  // namespace qvx::shell
