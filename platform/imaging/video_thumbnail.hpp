// A frame of a video file as a PNG, through libffmpegthumbnailer (FFmpeg): a frame about a
// tenth into the video, fitted within a square of `max_side` pixels. Safe to call from several
// threads at once (each call has its own thumbnailer). The library is opened on the first call
// and stays open; where it cannot be opened, every call fails.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "platform/imaging/imaging_error.hpp"

namespace qvx::imaging {

std::expected<std::vector<std::uint8_t>, ImagingError> video_thumbnail_png(
    const std::filesystem::path& path, std::uint32_t max_side);

}  // namespace qvx::imaging
