/*
 * Passes bytes on to the descriptor write and turns a nonzero errno value into an error code, zero
 * meaning success.
 */
#include "qvx-device/sinks.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.hpp"
namespace qvx::device {

std::error_code FdSink::write_all(std::span<const std::uint8_t> bytes) {
    if (const int err = fs::write_all(fd_, bytes.data(), bytes.size()); err != 0)
        return std::error_code(err, std::generic_category());
    return {};
}

}  // namespace qvx::device
