#include "core/WorkArea.h"

#include <gtest/gtest.h>

#include <array>

namespace quillon {
namespace {

TEST(WorkArea, MainWindowPlacedInside) {
    const DesktopRect work{0, 30, 1280, 994}; // a panel of 30 pixels at the top
    struct Case {
        DesktopRect window;
        std::pair<int, int> placed;
    };
    static constexpr std::array cases{
        Case{{100, 100, 400, 300}, {100, 100}},  // inside
        Case{{1100, 100, 400, 300}, {880, 100}}, // past the right edge
        Case{{100, 900, 400, 300}, {100, 724}},  // past the bottom
        Case{{-50, 100, 400, 300}, {0, 100}},    // left of the work area
        Case{{100, 0, 400, 300}, {100, 30}},     // 30 above its top: moved down
        Case{{100, 20, 400, 300}, {100, 30}},    // 10 above, fits with 30 to spare: moved down
        Case{{100, 20, 400, 980}, {100, 20}},    // 10 above, would not fit: stays
        // Positions at the ends of what a setting holds: no overflow, the window on the screen.
        Case{{2147483647, 2147483647, 400, 300}, {880, 724}},
        Case{{-2147483647 - 1, -2147483647 - 1, 400, 300}, {0, 30}},
        Case{{2147483600, 100, 400, 300}, {880, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.x << "," << c.window.y);
        EXPECT_EQ(placeInWorkArea(c.window, work), c.placed);
    }
}

TEST(WorkArea, ToolWindowsKeptInside) {
    const DesktopRect area{0, 0, 1024, 740};
    struct Case {
        int x, y;
        std::pair<int, int> placed;
    };
    // A 500 x 400 window.
    static constexpr std::array cases{
        Case{100, 100, {100, 100}}, // inside
        Case{600, 100, {524, 100}}, // past the right edge
        Case{100, 500, {100, 340}}, // past the bottom
        Case{900, 900, {524, 340}}, // both
        Case{-50, -20, {0, 0}},     // left of and above the work area
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(keepInWorkArea({c.x, c.y, 500, 400}, area), c.placed);
    }
    // A work area that does not start at the origin (a panel on the left, a second screen).
    EXPECT_EQ(keepInWorkArea({2000, 10, 500, 400}, {1024, 30, 1280, 994}), (std::pair{1804, 30}));
    // Positions at the ends of what a setting holds.
    EXPECT_EQ(keepInWorkArea({2147483647, 2147483647, 500, 400}, area),
              (std::pair{area.width - 500, area.height - 400}));
    // A stored size no larger than the work area.
    EXPECT_EQ(fitInWorkArea(16384, 16384, {0, 0, 1280, 1024}), (std::pair{1280, 1024}));
    EXPECT_EQ(fitInWorkArea(600, 400, {0, 0, 1280, 1024}), (std::pair{600, 400}));
    EXPECT_EQ(fitInWorkArea(-5, 0, {0, 0, 1280, 1024}), (std::pair{1, 1}));
}

} // namespace
} // namespace quillon
