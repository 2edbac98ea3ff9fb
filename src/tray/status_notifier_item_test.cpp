// The icon as a StatusNotifierItem carries it: ARGB32, each pixel in big-endian byte order.
#include "tray/status_notifier_item.h"

#include <gtest/gtest.h>

#include "tray/tray_icon.h"

namespace bipanel {
namespace {

// Two rows of two pixels, so the expected bytes show both the row order and each pixel's byte
// order.
TEST(StatusNotifierItem, PixmapIsArgbBigEndianRowByRow) {
    QImage image(2, 2, QImage::Format_ARGB32);
    image.setPixel(0, 0, 0xff112233);
    image.setPixel(1, 0, 0x80445566);  // half transparent: carried unpremultiplied
    image.setPixel(0, 1, 0x00000000);
    image.setPixel(1, 1, 0xffeeddcc);

    const SniPixmap pixmap = sniPixmap(image);

    EXPECT_EQ(pixmap.width, 2);
    EXPECT_EQ(pixmap.height, 2);
    // 0xff112233 becomes the bytes ff 11 22 33: big-endian puts the alpha byte first.
    EXPECT_EQ(pixmap.data, QByteArray::fromHex("ff112233"
                                               "80445566"
                                               "00000000"
                                               "ffeeddcc"));
}

TEST(StatusNotifierItem, PixmapOfTheDrawnIconKeepsItsPixels) {
    // The drawn icon may be in another format, so the expected pixels come from the same ARGB32
    // conversion sniPixmap makes.
    const QImage drawn = trayIconImage(22);
    const SniPixmap pixmap = sniPixmap(drawn);
    // 22 × 22 pixels at four bytes each is 1936 bytes, with nothing between rows.
    ASSERT_EQ(pixmap.data.size(), 22 * 22 * 4);
    const QImage plain = drawn.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 22; ++y) {
        for (int x = 0; x < 22; ++x) {
            const auto* at =
                reinterpret_cast<const uchar*>(pixmap.data.constData()) + (y * 22 + x) * 4;
            const QRgb pixel = plain.pixel(x, y);
            ASSERT_EQ(at[0], qAlpha(pixel));
            ASSERT_EQ(at[1], qRed(pixel));
            ASSERT_EQ(at[2], qGreen(pixel));
            ASSERT_EQ(at[3], qBlue(pixel));
        }
    }
}

}  // namespace
}  // namespace bipanel
