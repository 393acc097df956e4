// The window's size on a desktop whose text is scaled: the web view draws the page larger by the
// desktop's text scale, so a window of the page's own size in pixels would show it a third
// smaller at 1.5 (its narrow layout, one row and a half of a list). The window grows by the
// scale, as far as the screen's work area lets it. Pure arithmetic, tested without a display.
#pragma once

namespace qvx::host {

struct WindowSize {
    int width = 0;
    int height = 0;
};

struct WindowSizes {
    WindowSize preferred;
    WindowSize minimum;
};

// The window's first size and its minimum for the page's own sizes (`preferred`, `minimum`, in
// the page's pixels) at text scale `scale` (1 = unscaled; below 1, or not a number, counts as 1)
// on a work area of `area` (0 in either direction: unknown, no bound). Neither exceeds the work
// area, even on a screen smaller than the page's own sizes; within it, neither is smaller than
// the unscaled size, nor the first size than the minimum.
WindowSizes scaled_window_sizes(WindowSize preferred, WindowSize minimum, double scale,
                                WindowSize area);

// `sizes` once the window manager's frame is known: `frame` is what the frame adds to the
// window's inner size (both sides together in each direction; 0: no frame). The inner sizes are
// bounded so that, frame included, they fit the work area `area` (0 in either direction: unknown,
// no bound); a window whose frame runs off the screen cannot be seen whole nor made smaller.
WindowSizes within_frame(WindowSizes sizes, WindowSize frame, WindowSize area);

// The desktop's text scale from the font resolution (dots per inch, 96 = 1); 1 when unknown.
double text_scale_of_dpi(double dpi);

}  // namespace qvx::host
