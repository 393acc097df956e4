#include "qvx-device/sinks.hpp"

#include <unistd.h>

#include <cerrno>

namespace qvx::device {

std::error_code FdSink::write_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::error_code(errno, std::generic_category());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace qvx::device
