#include "platform/imaging/video_thumbnail.hpp"

#include <dlfcn.h>
#include <libffmpegthumbnailer/videothumbnailerc.h>

#include <memory>

namespace qvx::imaging {

namespace {

// The thumbnailer library is opened on the first video thumbnail, not with the program: it
// brings the whole FFmpeg stack (some 170 shared libraries, over 30 MB of resident pages) into
// a process that most often never shows a video frame. Once opened it stays open for the
// process's life; the loaded entry points never change, so they are shared by every thread.
struct Thumbnailer {
    decltype(&video_thumbnailer_create) create = nullptr;
    decltype(&video_thumbnailer_destroy) destroy = nullptr;
    decltype(&video_thumbnailer_create_image_data) create_image_data = nullptr;
    decltype(&video_thumbnailer_destroy_image_data) destroy_image_data = nullptr;
    decltype(&video_thumbnailer_set_size) set_size = nullptr;
    decltype(&video_thumbnailer_generate_thumbnail_to_buffer) generate = nullptr;

    bool loaded() const {
        return create && destroy && create_image_data && destroy_image_data && set_size && generate;
    }
};

template <typename F>
void find(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(library, name));
}

Thumbnailer open_thumbnailer() {
    Thumbnailer t;
    // The versioned name the build found (libffmpegthumbnailer.so.N).
    void* library = ::dlopen(QVX_THUMBNAILER_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return t;
    find(library, "video_thumbnailer_create", t.create);
    find(library, "video_thumbnailer_destroy", t.destroy);
    find(library, "video_thumbnailer_create_image_data", t.create_image_data);
    find(library, "video_thumbnailer_destroy_image_data", t.destroy_image_data);
    find(library, "video_thumbnailer_set_size", t.set_size);
    find(library, "video_thumbnailer_generate_thumbnail_to_buffer", t.generate);
    return t;
}

const Thumbnailer& thumbnailer_library() {
    static const Thumbnailer library = open_thumbnailer();
    return library;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ImagingError> video_thumbnail_png(
    const std::filesystem::path& path, std::uint32_t max_side) {
    const Thumbnailer& lib = thumbnailer_library();
    if (!lib.loaded())
        return std::unexpected(ImagingError{"the video thumbnailer could not start", 0});
    std::unique_ptr<video_thumbnailer, void (*)(video_thumbnailer*)> thumbnailer(lib.create(),
                                                                                 lib.destroy);
    std::unique_ptr<image_data, void (*)(image_data*)> data(lib.create_image_data(),
                                                            lib.destroy_image_data);
    if (!thumbnailer || !data)
        return std::unexpected(ImagingError{"the video thumbnailer could not start", 0});
    thumbnailer->thumbnail_image_type = Png;
    thumbnailer->maintain_aspect_ratio = 1;
    lib.set_size(thumbnailer.get(), static_cast<int>(max_side), static_cast<int>(max_side));
    const int rc = lib.generate(thumbnailer.get(), path.c_str(), data.get());
    if (rc != 0 || !data->image_data_ptr || data->image_data_size <= 0)
        return std::unexpected(
            ImagingError{"no frame could be read from the video", static_cast<std::uint32_t>(rc)});
    return std::vector<std::uint8_t>(data->image_data_ptr,
                                     data->image_data_ptr + data->image_data_size);
}

}  // namespace qvx::imaging
