// Thumbnails of files on the computer, as PNG: JPEG, PNG and HEIF/HEIC pictures decoded and
// shrunk to fit a square of the asked size (never enlarged), and videos through a frame of
// their own. The decoder is chosen by the file's first bytes; the caller says whether the file
// is a video (it knows the kinds of files). Anything else (a text file, an audio file, a picture no
// decoder here reads) has no thumbnail, and neither has a picture whose header declares more
// pixels than the budget of pixel_budget.hpp (checked before decoding). Safe to call from several
// threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace qvx::imaging {

// Files larger than this are not read whole into memory for a picture thumbnail.
inline constexpr std::uint64_t kMaxThumbnailSourceBytes = 256ull << 20;

// The PNG of the thumbnail of `path` fitted within `max_side` pixels, or absent when the file
// is missing, unreadable, of a kind without thumbnails, or cannot be decoded. `video`: read a
// frame when the file is not a picture.
std::optional<std::vector<std::uint8_t>> thumbnail_png(const std::filesystem::path& path,
                                                       std::uint32_t max_side, bool video);

}  // namespace qvx::imaging
