/*
 * Encodes RGBA pictures to PNG in memory and decodes PNG files into pictures shrunk to a maximum
 * side. Both directions share one error path: on_png_error stores the text in an ErrorSink and
 * jumps to the setjmp branch, which destroys the libpng structs and returns the error. Decoding
 * first sets up transforms that turn each PNG layout into 8-bit RGBA, then feeds the rows to a
 * RowScaler from top to bottom. Interlaced pictures need a full-size buffer on the way; others
 * need a single row.
 */
#include "platform/imaging/png_codec.hpp"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/imaging/pixel_budget.hpp"
#include "platform/imaging/row_scaler.hpp"

namespace qvx::imaging {

namespace {

// Limit for interlaced pictures, which are held whole: at 4 bytes per pixel the buffer stays
// within 200 MB.
constexpr std::uint64_t kMaxWholePixels = 50'000'000;

// A fixed array, so storing a message needs no allocation just before a jump; longer text is cut
// at 255 characters.
struct ErrorSink {
    char message[256] = {};
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    if (sink)
        std::snprintf(sink->message, sizeof(sink->message), "%s", message);
    // libpng requires that its error handler does not return.
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng calls this repeatedly with pieces of the file, and appending them in order builds it.
void write_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// libpng reports no numeric code, so the code is 0. The fallback text serves when no message was
// stored, as when the info struct could not be created.
ImagingError png_error(const ErrorSink& sink) {
    return ImagingError{sink.message[0] ? sink.message : "libpng failed", 0};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ImagingError> encode_png(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != image.stride() * image.height)
        return std::unexpected(ImagingError{"the picture is empty or its size is wrong", 0});
    // Everything with a destructor exists before the jump point.
    std::vector<std::uint8_t> out;
    std::vector<png_bytep> rows(image.height);
    // The row pointers lead straight into the caller's pixels; the cast only satisfies libpng's
    // type, as writing does not change them.
    for (std::uint32_t y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(image.pixels.data() + y * image.stride());
    ErrorSink sink;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (!png)
        return std::unexpected(ImagingError{"libpng could not start", 0});
    png_infop info = png_create_info_struct(png);
    // A null `info` skips setjmp and takes the same cleanup, which accepts a null info struct.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::unexpected(png_error(sink));
    }
    png_set_write_fn(png, &out, write_to_vector, flush_nothing);
    // Favours speed over file size; the pixels are the same at any level, since deflate is
    // lossless.
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::expected<RgbaImage, ImagingError> decode_png_file_fitted(const std::filesystem::path& path,
                                                              std::uint32_t max_side) {
    // Closes the file on each way out, including the returns after a jump.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return std::unexpected(
            ImagingError{std::strerror(errno), static_cast<std::uint32_t>(errno)});
    // Everything with a destructor exists before the jump point.
    std::unique_ptr<RowScaler> scaler;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> whole;
    std::vector<png_bytep> rows;
    RgbaImage result;
    ErrorSink sink;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (!png)
        return std::unexpected(ImagingError{"libpng could not start", 0});
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::unexpected(png_error(sink));
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!within_thumbnail_budget(width, height)) {
        // The function's own refusals also fill the sink and jump, so they share the cleanup
        // above.
        std::snprintf(sink.message, sizeof(sink.message),
                      "the picture is too large for a thumbnail");
        png_longjmp(png, 1);
    }
    const int color = png_get_color_type(png, info);
    // Expanding turns palettes into RGB, raises small grey depths to 8 bits and turns a
    // transparency chunk into an alpha channel.
    png_set_expand(png);
    png_set_strip_16(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Adds an opaque alpha byte only where the picture has no alpha channel after expansion.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Gives 7 passes for an interlaced file and 1 otherwise. It must come before
    // png_read_update_info, which fixes the row layout.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The buffers below are sized for exactly 4 bytes per pixel, so another row length must stop
    // here.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) {
        std::snprintf(sink.message, sizeof(sink.message), "unexpected PNG layout");
        png_longjmp(png, 1);
    }
    scaler = std::make_unique<RowScaler>(width, height, max_side);
    if (passes > 1) {
        if (static_cast<std::uint64_t>(width) * height > kMaxWholePixels) {
            std::snprintf(sink.message, sizeof(sink.message), "interlaced PNG too large");
            png_longjmp(png, 1);
        }
        whole.resize(static_cast<std::size_t>(width) * 4 * height);
        rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = whole.data() + static_cast<std::size_t>(y) * width * 4;
        // Runs all the passes. Each pass fills in only some pixels, so no row is complete enough
        // for the scaler until this returns.
        png_read_image(png, rows.data());
        for (png_uint_32 y = 0; y < height; ++y)
            scaler->add_row({rows[y], static_cast<std::size_t>(width) * 4});
    } else {
        row.resize(static_cast<std::size_t>(width) * 4);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, row.data(), nullptr);
            scaler->add_row(row);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return scaler->finish();
}

}  // namespace qvx::imaging
