// Test support: HEIC files made with libheif's own HEVC encoder, with a chosen orientation
// (written as `irot`/`imir` properties of the primary item) and an optional Exif block. Also
// runs heif-enc (libheif-examples) on a file. Header-only so it never becomes part of a library.
#pragma once

#include <fcntl.h>
#include <libheif/heif.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/imaging/rgb_image.hpp"

extern char** environ;

namespace qvx::testing_support {

// A picture whose four quadrants are red, green, blue and white (top-left, top-right,
// bottom-left, bottom-right), so that a turn or mirror shows.
inline imaging::RgbImage quadrant_image(std::uint32_t w, std::uint32_t h) {
    imaging::RgbImage img{w, h, {}};
    img.pixels.resize(img.stride() * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixels.data() + y * img.stride() + x * 3;
            const bool right = x >= w / 2, bottom = y >= h / 2;
            const std::uint8_t r = (!right && !bottom) || (right && bottom) ? 255 : 0;
            const std::uint8_t g = (right && !bottom) || (right && bottom) ? 255 : 0;
            const std::uint8_t b = (!right && bottom) || (right && bottom) ? 255 : 0;
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    return img;
}

namespace detail {
inline heif_error append(heif_context*, const void* data, size_t size, void* out) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(out);
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}
}  // namespace detail

// The HEIC file of `image` shown with EXIF orientation `orientation` (1 to 8), carrying `tiff`
// as its Exif item when given. Empty when libheif cannot encode.
inline std::vector<std::uint8_t> encode_heic(const imaging::RgbImage& image, int orientation,
                                             const std::vector<std::uint8_t>* tiff) {
    std::vector<std::uint8_t> out;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* img = nullptr;
    heif_image_handle* handle = nullptr;
    heif_encoding_options* options = heif_encoding_options_alloc();
    bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code ==
                  heif_error_Ok &&
              heif_image_create(static_cast<int>(image.width), static_cast<int>(image.height),
                                heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img)
                      .code == heif_error_Ok &&
              heif_image_add_plane(img, heif_channel_interleaved, static_cast<int>(image.width),
                                   static_cast<int>(image.height), 8)
                      .code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
        for (std::uint32_t y = 0; y < image.height; ++y)
            std::memcpy(plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                        image.pixels.data() + y * image.stride(), image.stride());
        heif_encoder_set_lossy_quality(encoder, 80);
        options->image_orientation = static_cast<heif_orientation>(orientation);
        ok = heif_context_encode_image(ctx, img, encoder, options, &handle).code == heif_error_Ok;
    }
    if (ok && tiff)
        ok = heif_context_add_exif_metadata(ctx, handle, tiff->data(),
                                            static_cast<int>(tiff->size()))
                 .code == heif_error_Ok;
    if (ok) {
        heif_writer writer{1, detail::append};
        ok = heif_context_write(ctx, &writer, &out).code == heif_error_Ok;
    }
    if (handle)
        heif_image_handle_release(handle);
    if (img)
        heif_image_release(img);
    if (encoder)
        heif_encoder_release(encoder);
    heif_encoding_options_free(options);
    heif_context_free(ctx);
    return ok ? out : std::vector<std::uint8_t>{};
}

// Runs a program found on PATH with `args` (no shell); its exit status, or -1 when it could not
// be started.
inline int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qvx::testing_support
