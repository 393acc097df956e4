#include "platform/imaging/video_thumbnail.hpp"

#include <libffmpegthumbnailer/videothumbnailerc.h>

#include <memory>

namespace qvx::imaging {

std::expected<std::vector<std::uint8_t>, ImagingError> video_thumbnail_png(
    const std::filesystem::path& path, std::uint32_t max_side) {
    std::unique_ptr<video_thumbnailer, void (*)(video_thumbnailer*)> thumbnailer(
        video_thumbnailer_create(), &video_thumbnailer_destroy);
    std::unique_ptr<image_data, void (*)(image_data*)> data(video_thumbnailer_create_image_data(),
                                                            &video_thumbnailer_destroy_image_data);
    if (!thumbnailer || !data)
        return std::unexpected(ImagingError{"the video thumbnailer could not start", 0});
    thumbnailer->thumbnail_image_type = Png;
    thumbnailer->maintain_aspect_ratio = 1;
    video_thumbnailer_set_size(thumbnailer.get(), static_cast<int>(max_side),
                               static_cast<int>(max_side));
    const int rc =
        video_thumbnailer_generate_thumbnail_to_buffer(thumbnailer.get(), path.c_str(), data.get());
    if (rc != 0 || !data->image_data_ptr || data->image_data_size <= 0)
        return std::unexpected(
            ImagingError{"no frame could be read from the video", static_cast<std::uint32_t>(rc)});
    return std::vector<std::uint8_t>(data->image_data_ptr,
                                     data->image_data_ptr + data->image_data_size);
}

}  // namespace qvx::imaging
