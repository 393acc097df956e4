/*
 * Makes a PNG thumbnail of a file, choosing the decoder by the file's first bytes. JPEG, PNG and
 * HEIF each have a path that yields an RgbaImage no larger than the wanted side, which is then
 * encoded as PNG. A file with no known signature is tried as a video, but only if the caller says
 * it is one. Every failure ends as an empty optional, so the decoders' error details are dropped
 * here.
 */
#include "platform/imaging/thumbnail.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/fs_own.hpp"
#include "platform/imaging/exif_orientation.hpp"
#include "platform/imaging/jpeg_decode.hpp"
#include "platform/imaging/pixel_budget.hpp"
#include "platform/imaging/png_codec.hpp"
#include "platform/imaging/row_scaler.hpp"
#include "platform/imaging/video_thumbnail.hpp"

namespace qvx::imaging {

namespace {

enum class Format { unknown, jpeg, png, heif };

// Goes by content alone, so a wrong file extension does no harm. A file that cannot be opened
// reads 0 bytes and comes out as unknown.
Format sniff(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12] = {};
    in.read(reinterpret_cast<char*>(head), sizeof(head));
    const auto n = in.gcount();
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return Format::jpeg;
    static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 8 && std::memcmp(head, kPng, 8) == 0)
        return Format::png;
    // In this container bytes 0 to 3 hold the box size, 4 to 7 the type "ftyp" and 8 to 11 the
    // main brand. MP4 files start the same way, so the brand has to decide; one not listed here
    // stays unknown and can still be tried as a video.
    if (n >= 12 && std::memcmp(head + 4, "ftyp", 4) == 0) {
        const std::string_view brand(reinterpret_cast<const char*>(head + 8), 4);
        for (std::string_view b :
             {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"})
            if (brand == b)
                return Format::heif;
    }
    return Format::unknown;
}

// HEIF files usually carry a small preview picture beside the photo; the smallest one that is
// still large enough is decoded instead of the full photo.
std::optional<RgbaImage> decode_heif_fitted(const std::filesystem::path& path,
                                            std::uint32_t max_side) {
    std::error_code ec;
    // On failure file_size returns the largest possible value, so the comparison already refuses
    // the file.
    if (std::filesystem::file_size(path, ec) > kMaxThumbnailSourceBytes || ec)
        return std::nullopt;  // libheif reads the whole file into memory
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(),
                                                               &heif_context_free);
    if (!ctx || heif_context_read_from_file(ctx.get(), path.c_str(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &primary).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> primary_owner(
        primary, &heif_image_handle_release);
    heif_image_handle* chosen = primary;
    // Owns the chosen preview only; the full photo keeps its own owner, so neither handle is
    // released twice.
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> thumb_owner(
        nullptr, &heif_image_handle_release);
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    if (count > 0) {
        std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
        heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
        for (heif_item_id id : ids) {
            heif_image_handle* thumb = nullptr;
            if (heif_image_handle_get_thumbnail(primary, id, &thumb).code != heif_error_Ok)
                continue;
            const auto side = static_cast<std::uint32_t>(
                std::max(heif_image_handle_get_width(thumb), heif_image_handle_get_height(thumb)));
            // With max_side 256 and previews of 160, 320 and 512, the first is too small, 320
            // replaces the full photo, and 512 does not replace 320.
            const bool better =
                side >= max_side &&
                (chosen == primary ||
                 side < static_cast<std::uint32_t>(std::max(heif_image_handle_get_width(chosen),
                                                            heif_image_handle_get_height(chosen))));
            if (better) {
                // Releases the previously chosen preview, which is why its size is compared before
                // this line.
                thumb_owner.reset(thumb);
                chosen = thumb;
            } else {
                heif_image_handle_release(thumb);
            }
        }
    }
    // Applies to the picture that will really be decoded, so a huge photo with a suitable preview
    // still gets a thumbnail. Negative sizes are raised to 0 before the unsigned conversion, which
    // would otherwise make them enormous.
    if (!within_thumbnail_budget(
            static_cast<std::uint64_t>(std::max(heif_image_handle_get_width(chosen), 0)),
            static_cast<std::uint64_t>(std::max(heif_image_handle_get_height(chosen), 0))))
        return std::nullopt;
    heif_image* image = nullptr;
    // Interleaved RGBA puts 4 bytes per pixel in a single plane, the layout RowScaler expects.
    if (heif_decode_image(chosen, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                          nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image_owner(image,
                                                                         &heif_image_release);
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0)
        return std::nullopt;
    RowScaler scaler(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                     max_side);
    // Steps by `stride`, which may be larger than width * 4 because libheif can pad its rows; only
    // the pixel bytes are passed on.
    for (int y = 0; y < height; ++y)
        scaler.add_row(
            {plane + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width) * 4});
    return scaler.finish();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> thumbnail_png(const std::filesystem::path& path,
                                                       std::uint32_t max_side, bool video) {
    std::error_code ec;
    // The error_code overload returns false for a missing file instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    // With a side of 0, fit_within would return a zero width or height.
    if (max_side == 0)
        max_side = 1;
    std::optional<RgbaImage> image;
    switch (sniff(path)) {
        case Format::jpeg:
            // The bytes are read once and serve both the decoder and the orientation lookup.
            // Orientation is applied after shrinking, so few pixels have to move, and a quarter
            // turn still fits the same square.
            if (auto bytes = fs::read_regular_file(path, kMaxThumbnailSourceBytes)) {
                auto decoded = decode_jpeg_fitted(*bytes, max_side);
                // Shown the way the camera meant it, as HEIC thumbnails already are.
                if (decoded)
                    image =
                        apply_exif_orientation(std::move(*decoded), jpeg_exif_orientation(*bytes));
            }
            break;
        case Format::png:
            if (auto decoded = decode_png_file_fitted(path, max_side))
                image = std::move(*decoded);
            break;
        case Format::heif:
            image = decode_heif_fitted(path, max_side);
            break;
        case Format::unknown:
            // The video path already returns a finished PNG, so it skips the encoding step below.
            if (video) {
                auto png = video_thumbnail_png(path, max_side);
                if (png)
                    return std::move(*png);
            }
            return std::nullopt;
    }
    // Reached when the chosen decoder failed or, for a JPEG, when the file could not be read.
    if (!image)
        return std::nullopt;
    auto png = encode_png(*image);
    if (!png)
        return std::nullopt;
    return std::move(*png);
}

}  // namespace qvx::imaging
