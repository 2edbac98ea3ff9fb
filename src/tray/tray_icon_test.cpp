// The tray icon's drawing: crisp at the sizes trays use, two panes side by side, and both a light
// and a dark tone, so that one of them stands out on any panel; and its mask for the macOS
// menu bar.
#include "tray/tray_icon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QPixmap>
#include <algorithm>

#include "menubar/tray_platform.h"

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

// The macOS template: opaque black exactly where the drawing is light, clear everywhere else,
// so the rim that sets the panes apart on a coloured panel does not merge them into one block.
TEST_P(TrayIconDrawing, TemplateIsTheMaskOfTheLightShapes) {
    const int size = GetParam();
    const QImage drawing = trayIconImage(size);
    const QImage mask = trayTemplateImage(size);
    ASSERT_EQ(mask.size(), QSize(size, size));

    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QColor drawn = drawing.pixelColor(x, y);
            const bool glyph = drawn.alpha() == 255 && drawn.lightness() > 200;
            const QColor pixel = mask.pixelColor(x, y);
            ASSERT_EQ(pixel.alpha(), glyph ? 255 : 0) << x << "," << y;
            if (glyph) {
                ASSERT_EQ(pixel.rgb() & 0xffffff, 0u) << x << "," << y;
            }
        }
    }
}

// 16, 22 and 24 px, and each at scale 2.
INSTANTIATE_TEST_SUITE_P(TraySizes, TrayIconDrawing, ::testing::Values(16, 22, 24, 32, 44, 48));

// The icon macOS gets is marked as a mask, which Qt hands on as a template image, and carries the
// mask at each size.
TEST(TrayTemplateIcon, IsAMaskAtEverySize) {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // pixmaps need a GUI application
    int argc = 1;
    char name[] = "tray_icon_test";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);

    const QIcon icon = trayTemplateIcon();
    EXPECT_TRUE(icon.isMask());
    EXPECT_FALSE(trayIcon().isMask());
    for (const int size : {16, 22, 24, 32, 44}) {
        SCOPED_TRACE(size);
        const QImage shown = icon.pixmap(QSize(size, size), 1.0)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(shown, trayTemplateImage(size));
    }
}

// The icon is drawn at the size asked for, whole pixels at any scale, never larger than 128 device
// pixels; and a disabled icon takes the style's disabled look.
TEST(TrayIcon, IsDrawnAtTheSizeAskedFor) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "tray_icon_test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);  // the style draws the disabled look

    const QIcon icon = trayIcon();
    struct Case {
        int size;
        qreal scale;
        int drawn;  // device pixels
    };
    for (const Case c : {Case{16, 1.0, 16}, Case{22, 2.0, 44}, Case{20, 1.0, 20}, Case{30, 1.5, 45},
                         Case{512, 1.0, 128}}) {
        SCOPED_TRACE(testing::Message() << c.size << " at " << c.scale);
        const QPixmap shown = icon.pixmap(QSize(c.size, c.size), c.scale);
        EXPECT_EQ(shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  trayIconImage(c.drawn));
        EXPECT_EQ(icon.actualSize(QSize(c.size, c.size)),
                  QSize(std::min(c.size, 128), std::min(c.size, 128)));
    }

    const QImage disabled = icon.pixmap(QSize(22, 22), 1.0, QIcon::Disabled).toImage();
    EXPECT_EQ(disabled.size(), QSize(22, 22));
    EXPECT_NE(disabled.convertToFormat(QImage::Format_ARGB32_Premultiplied), trayIconImage(22));
}

}  // namespace
}  // namespace bipanel
