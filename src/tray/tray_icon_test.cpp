// The tray icon's drawing: crisp at the sizes trays use, two panes side by side, and both a light
// and a dark tone, so that one of them stands out on any panel.
#include "tray/tray_icon.h"

#include <gtest/gtest.h>

#include <QColor>

namespace bipanel {
namespace {

class TrayIconDrawing : public ::testing::TestWithParam<int> {};

TEST_P(TrayIconDrawing, CrispTwoPanesLightAndDark) {
    const int size = GetParam();
    const QImage image = trayIconImage(size);
    ASSERT_EQ(image.size(), QSize(size, size));

    int light = 0;
    int dark = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Whole pixels only: no edge blurred by scaling or antialiasing.
            ASSERT_TRUE(pixel.alpha() == 0 || pixel.alpha() == 255) << x << "," << y;
            if (pixel.alpha() == 255) {
                (pixel.lightness() > 200 ? light : dark) += 1;
                EXPECT_TRUE(pixel.lightness() > 200 || pixel.lightness() < 70) << x << "," << y;
            }
        }
    }
    EXPECT_GT(light, size * size / 4);
    EXPECT_GT(dark, size);

    // Across the middle: a light run, a break, a light run: two panes.
    int runs = 0;
    bool inLight = false;
    for (int x = 0; x < size; ++x) {
        const bool isLight = image.pixelColor(x, size / 2).lightness() > 200 &&
                             image.pixelColor(x, size / 2).alpha() == 255;
        runs += isLight && !inLight ? 1 : 0;
        inLight = isLight;
    }
    EXPECT_EQ(runs, 2);
}

// 16, 22 and 24 px, and each at scale 2.
INSTANTIATE_TEST_SUITE_P(TraySizes, TrayIconDrawing, ::testing::Values(16, 22, 24, 32, 44, 48));

}  // namespace
}  // namespace bipanel
