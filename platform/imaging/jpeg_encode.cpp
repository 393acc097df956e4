/*
 * Compresses an RGB picture to JPEG in memory and can write the result to a file. encode_jpeg
 * checks the picture's size and buffer, lets encode_raw drive libjpeg, and copies the malloc
 * buffer into a vector. encode_jpeg_file calls encode_jpeg and only then opens the target.
 * Failures from libjpeg and from the system both end up as an ImagingError.
 */
#include "platform/imaging/jpeg_encode.hpp"

#include <fcntl.h>
#include <unistd.h>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/fd_io.hpp"
#include "platform/fs.hpp"

namespace qvx::imaging {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to
// encode_raw, which holds no object with a destructor between setjmp and the jump.
struct ErrorManager {
    // Must stay first, since on_error_exit casts libjpeg's pointer to this member into a pointer
    // to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int code;
};

void on_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->code = cinfo->err->msg_code;
    cinfo->err->format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void on_output_message(j_common_ptr) {}  // warnings are not printed to stderr

// Encodes into a buffer that libjpeg allocates with malloc; the caller frees *out.
bool encode_raw(const RgbImage& image, unsigned char** out, unsigned long* out_size,
                ErrorManager* err) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&err->pub);
    err->pub.error_exit = on_error_exit;
    err->pub.output_message = on_output_message;
    if (setjmp(err->jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With *out null and *out_size zero, libjpeg allocates the buffer itself and enlarges it as
    // needed.
    jpeg_mem_dest(&cinfo, out, out_size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Reads in_color_space, so that is set before this call; the quality and sampling choices come
    // after it because it would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    // 4:2:0: luma at full resolution, both chroma planes halved in each direction.
    cinfo.comp_info[0].h_samp_factor = 2;
    // For a 40 x 24 picture, each chroma plane holds 20 x 12 samples.
    cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = image.stride();
    while (cinfo.next_scanline < cinfo.image_height) {
        // The cast is needed because libjpeg's row type is not const; compression only reads the
        // row.
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes out the remaining data and stores the final buffer address and length in *out and
    // *out_size.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ImagingError> encode_jpeg(const RgbImage& image) {
    if (image.width == 0 || image.height == 0)
        return std::unexpected(
            ImagingError{"Empty JPEG image (DNL not supported)", JERR_EMPTY_IMAGE});
    // Without this check a short buffer would make the scanline loop read past its end. An 8 x 8
    // picture needs exactly 192 bytes.
    if (image.pixels.size() != image.stride() * image.height)
        return std::unexpected(
            ImagingError{"Pixel buffer does not match the image size", JERR_BUFFER_SIZE});

    // Lives outside encode_raw so that the message is still there after the jump.
    ErrorManager err{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = encode_raw(image, &buffer, &size, &err);
    if (!ok) {
        std::free(buffer);
        return std::unexpected(ImagingError{err.message, static_cast<std::uint32_t>(err.code)});
    }
    // The copy may throw, and no object owns the malloc buffer, so it is freed on both paths.
    try {
        std::vector<std::uint8_t> bytes(buffer, buffer + size);
        std::free(buffer);
        return bytes;
    } catch (const std::bad_alloc&) {
        std::free(buffer);
        return std::unexpected(ImagingError{"Insufficient memory", JERR_OUT_OF_MEMORY});
    }
}

std::expected<void, ImagingError> encode_jpeg_file(const RgbImage& image,
                                                   const std::filesystem::path& path) {
    // Encoding comes before opening, so a picture that cannot be encoded leaves an existing file
    // untouched.
    auto bytes = encode_jpeg(image);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto os_failure = [](int code) {
        std::string text = fs::os_error_text(code);
        // Cuts off the " (os error" ending because ImagingError::text() adds the code itself. If
        // the ending is absent, rfind gives npos and the whole text is kept.
        return std::unexpected(ImagingError{text.substr(0, text.rfind(" (os error")),
                                            static_cast<std::uint32_t>(code)});
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return os_failure(errno);
    if (const int code = fs::write_all(fd, bytes->data(), bytes->size()); code != 0) {
        ::close(fd);
        // Uses the code saved before close, which may change errno.
        return os_failure(code);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        return os_failure(errno);
    return {};
}

}  // namespace qvx::imaging
