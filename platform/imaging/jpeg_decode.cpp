/*
 * Turns JPEG bytes into a small RGBA picture in one pass over the scanlines. The header is read
 * first, to refuse oversized pictures and to choose how far libjpeg itself shrinks the image. Each
 * decoded line is then converted to RGBA and handed to a RowScaler, which builds the result. A
 * fatal libjpeg error jumps back to the setjmp branch, which frees the decoder and returns the
 * message.
 */
#include "platform/imaging/jpeg_decode.hpp"

#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <memory>
#include <vector>

#include "platform/imaging/pixel_budget.hpp"
#include "platform/imaging/row_scaler.hpp"

namespace qvx::imaging {

namespace {

// `base` must stay the first member: libjpeg hands back a pointer to it, and on_error casts that
// pointer to the whole struct.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int code;
};

// libjpeg requires that error_exit never returns, so this saves the text and code, then jumps.
void on_error(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, err->message);
    err->code = info->err->msg_code;
    std::longjmp(err->jump, 1);
}

// Takes the place of libjpeg's warning and trace output. Data that only causes a warning therefore
// does not stop decoding.
void on_message(j_common_ptr, int) {}

}  // namespace

std::expected<RgbaImage, ImagingError> decode_jpeg_fitted(std::span<const std::uint8_t> bytes,
                                                          std::uint32_t max_side) {
    // Everything with a destructor exists before the jump point.
    std::unique_ptr<RowScaler> scaler;
    std::vector<std::uint8_t> line;
    std::vector<std::uint8_t> rgba;
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = on_error;
    err.base.emit_message = on_message;
    // Must be set before the first call that can fail, because on_error jumps here.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::unexpected(ImagingError{err.message, static_cast<std::uint32_t>(err.code)});
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (!within_thumbnail_budget(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return std::unexpected(ImagingError{"the picture is too large for a thumbnail", 0});
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // libjpeg converts YCCK to CMYK but not to RGB, so the last step to RGB is done in the loop
    // below.
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // The largest reduction that keeps the picture at least as large as the fitted size.
    const auto [want_w, want_h] = fit_within(cinfo.image_width, cinfo.image_height, max_side);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    // Tries the strongest reduction first. For 1000 x 800 and max_side 256 the wanted size is 256
    // x 205: 1/8 gives 125 and 1/4 gives 250, both too narrow, so 1/2 is used.
    for (unsigned denom : {8u, 4u, 2u}) {
        if (cinfo.image_width / denom >= want_w && cinfo.image_height / denom >= want_h) {
            cinfo.scale_denom = denom;
            break;
        }
    }
    jpeg_start_decompress(&cinfo);
    // The output size and component count are settled once decompression has started, so the
    // buffers are sized from here on.
    const std::uint32_t w = cinfo.output_width;
    const std::uint32_t h = cinfo.output_height;
    const int channels = cinfo.output_components;
    scaler = std::make_unique<RowScaler>(w, h, max_side);
    line.resize(static_cast<std::size_t>(w) * channels);
    rgba.resize(static_cast<std::size_t>(w) * 4);
    while (cinfo.output_scanline < h) {
        JSAMPROW row = line.data();
        jpeg_read_scanlines(&cinfo, &row, 1);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = line.data() + static_cast<std::size_t>(x) * channels;
            std::uint8_t* q = rgba.data() + static_cast<std::size_t>(x) * 4;
            if (cmyk) {
                // Adobe writes CMYK inverted: the values are already 255 - ink.
                const unsigned k = p[3];
                // For example, a stored value of 200 with k = 128 gives 200 * 128 / 255 = 100.
                q[0] = static_cast<std::uint8_t>(p[0] * k / 255);
                q[1] = static_cast<std::uint8_t>(p[1] * k / 255);
                q[2] = static_cast<std::uint8_t>(p[2] * k / 255);
            } else if (channels == 1) {
                q[0] = q[1] = q[2] = p[0];
            } else {
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
            }
            q[3] = 255;
        }
        scaler->add_row(rgba);
    }
    // libjpeg treats finishing before all scanlines are read as an error, so this follows the
    // loop.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return scaler->finish();
}

}  // namespace qvx::imaging
