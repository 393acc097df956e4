#include "platform/host/gtk/window_size.hpp"

#include <algorithm>
#include <cmath>

namespace qvx::host {

namespace {

int scaled(int size, double scale, int bound) {
    const double grown = std::ceil(static_cast<double>(size) * scale);
    int out = static_cast<int>(std::min(grown, 100000.0));
    if (bound > 0)
        out = std::min(out, bound);
    return std::max(out, size);
}

}  // namespace

WindowSizes scaled_window_sizes(WindowSize preferred, WindowSize minimum, double scale,
                                WindowSize area) {
    if (!(scale > 1.0) || !std::isfinite(scale))
        scale = 1.0;
    WindowSizes out;
    out.minimum = {scaled(minimum.width, scale, area.width),
                   scaled(minimum.height, scale, area.height)};
    out.preferred = {std::max(scaled(preferred.width, scale, area.width), out.minimum.width),
                     std::max(scaled(preferred.height, scale, area.height), out.minimum.height)};
    return out;
}

double text_scale_of_dpi(double dpi) {
    if (!(dpi > 0.0) || !std::isfinite(dpi))
        return 1.0;
    return dpi / 96.0;
}

}  // namespace qvx::host
