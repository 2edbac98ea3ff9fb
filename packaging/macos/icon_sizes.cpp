// bipanel-icon-sizes <icon.svg> <folder.iconset>: draws the project's SVG icon at every size a
// macOS .iconset holds (16 to 512 points, at 1x and 2x), for iconutil to pack into the app's
// .icns at build time. Qt's SVG image plugin draws it; exits 1, saying why, when it cannot.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // where Qt's plugins are
    if (argc != 3) {
        std::fprintf(stderr, "usage: bipanel-icon-sizes <icon.svg> <folder.iconset>\n");
        return 2;
    }
    const QString svg = QString::fromLocal8Bit(argv[1]);
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "bipanel-icon-sizes: cannot make %s\n", argv[2]);
        return 1;
    }
    for (const int points : {16, 32, 128, 256, 512}) {
        for (const int scale : {1, 2}) {
            QImageReader reader(svg, "svg");
            reader.setScaledSize(QSize(points * scale, points * scale));
            const QImage image = reader.read();
            const QString name = QStringLiteral("icon_%1x%1%2.png")
                                     .arg(points)
                                     .arg(scale == 2 ? QStringLiteral("@2x") : QString());
            if (image.isNull() || !image.save(folder.filePath(name), "PNG")) {
                std::fprintf(stderr, "bipanel-icon-sizes: cannot draw %s at %d px: %s\n", argv[1],
                             points * scale, qPrintable(reader.errorString()));
                return 1;
            }
        }
    }
    return 0;
}
