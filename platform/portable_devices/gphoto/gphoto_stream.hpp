// The data streams of the libgphoto2 backend: a file read with the driver's partial reads, or,
// where the driver has none, streamed by a helper thread through a bounded buffer; and small
// in-memory streams for previews.
//
// Threads: a stream is used on the thread that made it; its helper thread touches only the
// camera handle. Destroying a stream stops and joins its helper.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/portable_devices/gphoto/gphoto_session.hpp"

namespace qvx::pd::gphoto {

// Bytes the helper thread may hold ahead of the reader.
inline constexpr std::size_t kStreamBufferLimit = 8u << 20;

// A stream over one file. `size`, when known, is checked against what arrives: a file that
// ends early or runs long fails instead of ending quietly.
std::unique_ptr<Stream> make_file_stream(std::shared_ptr<CameraSession> session, std::string folder,
                                         std::string name, std::optional<std::uint64_t> size);

std::unique_ptr<Stream> make_memory_stream(std::vector<std::uint8_t> bytes);

}  // namespace qvx::pd::gphoto
