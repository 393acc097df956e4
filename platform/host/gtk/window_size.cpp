/*
 * Fits the page's sizes to the screen in two steps: scaled_window_sizes grows them within the work
 * area, and within_frame takes off the window manager's frame once that is known. Width and height
 * are treated independently, so proportions can change.
 */
#include "platform/host/gtk/window_size.hpp"

#include <algorithm>
#include <cmath>

namespace qvx::host {

namespace {

// `size` grown by `scale`, within `bound` (0: none): a window larger than the screen's work area
// cannot be shown whole, nor made smaller by the user.
int scaled(int size, double scale, int bound) {
    const double grown = std::ceil(static_cast<double>(size) * scale);
    // The cap comes before the cast, as a double beyond int's range has no defined conversion.
    const int out = static_cast<int>(std::min(grown, 100000.0));
    return bound > 0 ? std::min(out, bound) : out;
}

}  // namespace

WindowSizes scaled_window_sizes(WindowSize preferred, WindowSize minimum, double scale,
                                WindowSize area) {
    // Written as a negation so that NaN, which is not greater than anything, also ends up as 1.
    if (!(scale > 1.0) || !std::isfinite(scale))
        scale = 1.0;
    WindowSizes out;
    out.minimum = {scaled(minimum.width, scale, area.width),
                   scaled(minimum.height, scale, area.height)};
    // Both values are already within the area, so raising the first size to the minimum cannot
    // exceed it.
    out.preferred = {std::max(scaled(preferred.width, scale, area.width), out.minimum.width),
                     std::max(scaled(preferred.height, scale, area.height), out.minimum.height)};
    return out;
}

WindowSizes within_frame(WindowSizes sizes, WindowSize frame, WindowSize area) {
    const auto bound = [](int size, int extra, int room) {
        if (room <= 0)
            return size;
        // A size of 768 in a room of 768 with a frame of 25 becomes 743; a frame larger than the
        // room leaves 1.
        return std::max(1, std::min(size, room - std::max(0, extra)));
    };
    sizes.minimum = {bound(sizes.minimum.width, frame.width, area.width),
                     bound(sizes.minimum.height, frame.height, area.height)};
    sizes.preferred = {bound(sizes.preferred.width, frame.width, area.width),
                       bound(sizes.preferred.height, frame.height, area.height)};
    return sizes;
}

double text_scale_of_dpi(double dpi) {
    if (!(dpi > 0.0) || !std::isfinite(dpi))
        return 1.0;
    return dpi / 96.0;
}

}  // namespace qvx::host
