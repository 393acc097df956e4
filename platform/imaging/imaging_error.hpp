// The failure of an image library call: the library's own description and a numeric code.
// A plain value, safe to pass between threads.
#pragma once

#include <cstdint>
#include <string>

namespace qvx::imaging {

struct ImagingError {
    std::string message;     // the library's description; may be empty
    std::uint32_t code = 0;  // libheif: error code << 16 | sub-code; libjpeg: message code;
                             // the operating system: errno

    // "<message> (0xXXXXXXXX)", or the code alone when there is no message.
    std::string text() const;
};

}  // namespace qvx::imaging
