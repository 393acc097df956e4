// `qvx_local_thumbnail`: the thumbnail of a file on the computer as a PNG `data:` URL, or null
// when there is none, kept in the shared thumbnail cache under "local:<size>:<full path>" (the
// size as asked, before it is clamped to 16..1024) so that a repeated request is answered
// without decoding again; "no thumbnail" is cached too. Runs on the worker pool; the cache lock
// is held only for one look-up or one insertion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

inline constexpr std::uint64_t kDefaultThumbnailSize = 160;

// Makes the PNG of one file within a square side (16..1024); absent when there is none.
using ThumbnailMaker = std::function<std::optional<std::vector<std::uint8_t>>(
    const std::filesystem::path& path, std::uint32_t side)>;

// Decodes pictures and reads a frame of videos (the file's kind by its name and content).
ThumbnailMaker system_thumbnail_maker();

// The answer for one request: the cached one, or a new one made and cached.
std::optional<std::string> local_thumbnail(AppState& state, const std::string& path,
                                           const std::optional<std::string>& folder,
                                           std::optional<std::uint64_t> size,
                                           const ThumbnailMaker& maker);

void qvx_local_thumbnail(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
