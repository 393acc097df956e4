/*
 * Checks the window arithmetic against tables of worked sizes, without opening a window. Each
 * table row names its situation, and a loop passes it to scaled_window_sizes or within_frame and
 * compares all four numbers of the result. The font resolution conversion is checked with single
 * values.
 */
#include "platform/host/gtk/window_size.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qvx::host {
namespace {

// `scale` and `area` are inputs, `preferred` and `minimum` the expected result; the page's own
// sizes are the same for all rows and stand in the test.
struct Case {
    const char* what;
    double scale;
    WindowSize area;
    WindowSize preferred;
    WindowSize minimum;
};

TEST(WindowSize, GrowsWithTheTextScaleAsFarAsTheWorkAreaLets) {
    const WindowSize page{900, 640};
    const WindowSize least{640, 480};
    // At 2 on 1366 by 740, the page's 900 by 640 grows to 1800 by 1280 and is cut to 1366 by 740,
    // while the minimum of 640 by 480 grows to 1280 by 960 and loses only height, giving 1280 by
    // 740.
    const Case cases[] = {
        {"unscaled", 1.0, {1280, 1024}, {900, 640}, {640, 480}},
        {"1.25 on a large screen", 1.25, {1920, 1080}, {1125, 800}, {800, 600}},
        {"1.5 on a large screen", 1.5, {1920, 1080}, {1350, 960}, {960, 720}},
        {"1.5 on a screen narrower than the grown window",
         1.5,
         {1280, 1024},
         {1280, 960},
         {960, 720}},
        {"2 on a small laptop: the work area bounds both",
         2.0,
         {1366, 740},
         {1366, 740},
         {1280, 740}},
        {"2 on a 1024 by 768 screen: both within the work area",
         2.0,
         {1024, 740},
         {1024, 740},
         {1024, 740}},
        {"a work area smaller than the page's own minimum bounds it too",
         1.5,
         {600, 400},
         {600, 400},
         {600, 400}},
        {"unknown work area", 1.5, {0, 0}, {1350, 960}, {960, 720}},
        {"a scale below 1 counts as 1", 0.75, {1920, 1080}, {900, 640}, {640, 480}},
        {"no scale at all",
         std::numeric_limits<double>::quiet_NaN(),
         {1920, 1080},
         {900, 640},
         {640, 480}},
    };
    for (const Case& c : cases) {
        const WindowSizes got = scaled_window_sizes(page, least, c.scale, c.area);
        // EXPECT lets the loop go on after a mismatch, and `what` tells which row it came from.
        EXPECT_EQ(got.preferred.width, c.preferred.width) << c.what;
        EXPECT_EQ(got.preferred.height, c.preferred.height) << c.what;
        EXPECT_EQ(got.minimum.width, c.minimum.width) << c.what;
        EXPECT_EQ(got.minimum.height, c.minimum.height) << c.what;
    }
}

TEST(WindowSize, TheFrameAndTheInnerAreaTogetherFitTheWorkArea) {
    struct FrameCase {
        const char* what;
        WindowSizes sizes;
        WindowSize frame;
        WindowSize area;
        WindowSizes want;
    };
    // With a frame of 8 by 29 on 1366 by 768, the inner window may take 1358 by 739: the preferred
    // width is cut from 1366 to 1358, the minimum width of 1280 already fits, and both heights
    // drop from 768 to 739.
    const FrameCase cases[] = {
        {"2 on a 1024 by 768 screen under a title bar of 25",
         {{1024, 768}, {1024, 768}},
         {0, 25},
         {1024, 768},
         {{1024, 743}, {1024, 743}}},
        {"2 on 1366 by 768 with borders too",
         {{1366, 768}, {1280, 768}},
         {8, 29},
         {1366, 768},
         {{1358, 739}, {1280, 739}}},
        {"a window well within the work area is left as it is",
         {{900, 640}, {640, 480}},
         {8, 29},
         {1280, 1024},
         {{900, 640}, {640, 480}}},
        {"no frame", {{1024, 768}, {1024, 768}}, {0, 0}, {1024, 768}, {{1024, 768}, {1024, 768}}},
        {"unknown work area",
         {{1350, 960}, {960, 720}},
         {0, 25},
         {0, 0},
         {{1350, 960}, {960, 720}}},
    };
    for (const FrameCase& c : cases) {
        const WindowSizes got = within_frame(c.sizes, c.frame, c.area);
        EXPECT_EQ(got.preferred.width, c.want.preferred.width) << c.what;
        EXPECT_EQ(got.preferred.height, c.want.preferred.height) << c.what;
        EXPECT_EQ(got.minimum.width, c.want.minimum.width) << c.what;
        EXPECT_EQ(got.minimum.height, c.want.minimum.height) << c.what;
    }
}

TEST(WindowSize, TheTextScaleIsTheFontResolutionOver96) {
    EXPECT_DOUBLE_EQ(text_scale_of_dpi(96.0), 1.0);
    EXPECT_DOUBLE_EQ(text_scale_of_dpi(144.0), 1.5);
    // A negative or undefined resolution means unknown and counts as unscaled.
    EXPECT_DOUBLE_EQ(text_scale_of_dpi(-1.0), 1.0);
    EXPECT_DOUBLE_EQ(text_scale_of_dpi(std::nan("")), 1.0);
}

}  // namespace
}  // namespace qvx::host
