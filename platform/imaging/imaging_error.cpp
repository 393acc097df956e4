/*
 * Formats the error for display, so code 20 becomes 0x00000014 after the message.
 */
#include "platform/imaging/imaging_error.hpp"

#include <fmt/format.h>

namespace qvx::imaging {

std::string ImagingError::text() const {
    if (message.empty())
        return fmt::format("0x{:08X}", code);
    return fmt::format("{} (0x{:08X})", message, code);
}

}  // namespace qvx::imaging
