/*
 * Runs the sample through the ordinary decoder and folds a decode error, an empty picture or a
 * failed allocation into the same false.
 */
#include "platform/imaging/heic_probe.hpp"

#include <new>

#include "platform/imaging/heif_decode.hpp"

namespace qvx::imaging {

bool heic_decoder_works(std::span<const std::uint8_t> sample) {
    try {
        const auto image = decode_image_from_memory(sample);
        return image && image->width != 0 && image->height != 0 &&
               image->pixels.size() == image->stride() * image->height;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace qvx::imaging
