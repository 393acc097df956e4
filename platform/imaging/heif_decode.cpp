/*
 * Opens the bytes as a libheif context, takes the primary image's handle, decodes it to
 * interleaved RGB and copies the rows into an RgbImage. Each libheif object goes into a unique_ptr
 * once its creation has succeeded, so an early return or an exception releases what exists so far,
 * newest first. Library errors and failed allocations both reach the caller as an ImagingError.
 */
#include "platform/imaging/heif_decode.hpp"

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <new>

namespace qvx::imaging {

namespace {

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// Packs the code into the high 16 bits and the subcode into the low ones: code 2 with subcode 100
// gives 0x00020064. A null message becomes empty text.
ImagingError from_heif(const heif_error& err) {
    return ImagingError{err.message ? err.message : "",
                        (static_cast<std::uint32_t>(err.code) << 16) |
                            (static_cast<std::uint32_t>(err.subcode) & 0xFFFFu)};
}

// Same layout as from_heif, with subcode 0.
ImagingError out_of_memory() {
    return ImagingError{"Memory allocation error",
                        static_cast<std::uint32_t>(heif_error_Memory_allocation_error) << 16};
}

std::expected<RgbImage, ImagingError> decode(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
    if (!ctx)
        return std::unexpected(out_of_memory());
    // The context reads straight from the caller's buffer, so `bytes` must stay valid and
    // unchanged until this function returns.
    heif_error err =
        heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
    if (err.code != heif_error_Ok)
        return std::unexpected(from_heif(err));

    heif_image_handle* raw_handle = nullptr;
    err = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
    if (err.code != heif_error_Ok)
        return std::unexpected(from_heif(err));
    std::unique_ptr<heif_image_handle, HandleFree> handle(raw_handle);

    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        return std::unexpected(out_of_memory());
    options->ignore_transformations = 0;  // the picture must come out upright
    // The library allocates this struct and its version says which fields exist; on version 1 this
    // write would land outside it.
    if (options->version >= 2)
        options->convert_hdr_to_8bit = 1;

    heif_image* raw_image = nullptr;
    err = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                            heif_chroma_interleaved_RGB, options.get());
    if (err.code != heif_error_Ok)
        return std::unexpected(from_heif(err));
    std::unique_ptr<heif_image, ImageFree> image(raw_image);

    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // A stride below three bytes per pixel would make the row copy read past the row.
    if (plane == nullptr || width <= 0 || height <= 0 || stride < width * 3)
        return std::unexpected(
            ImagingError{"decoded image has no pixels",
                         static_cast<std::uint32_t>(heif_error_Decoder_plugin_error) << 16});

    RgbImage out;
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.pixels.resize(out.stride() * out.height);
    // Rows are copied singly because libheif may pad them: a 16-pixel row needs 48 bytes, but with
    // a stride of 64 the second row starts at 64 in the plane and at 48 in the output.
    for (std::uint32_t y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + y * out.stride(),
                    plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                    out.stride());
    return out;
}

}  // namespace

std::expected<RgbImage, ImagingError> decode_image_from_memory(
    std::span<const std::uint8_t> bytes) {
    // Sizing the pixel buffer can throw for a large picture; caught here, it becomes an ordinary
    // error result.
    try {
        return decode(bytes);
    } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory());
    }
}

}  // namespace qvx::imaging
