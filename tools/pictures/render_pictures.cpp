// Draws an SVG picture of the program at the given size, at build time, so
// that the program itself needs no SVG renderer to show its icon and logo.
// The output is the pixels as the program keeps them: width and height (two
// 32-bit numbers), then the rows of premultiplied ARGB32, in this machine's
// byte order. The program reads it with no image decoder, so no image format
// plugin is loaded to ask what it is.
//
// An OUT that ends in ".png" gets a PNG file instead, for the icon theme.
//
//   render_pictures IN.svg OUT WIDTH HEIGHT
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: render_pictures IN.svg OUT WIDTH HEIGHT\n");
        return 2;
    }
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid() || width <= 0 || height <= 0) {
        std::fprintf(stderr, "render_pictures: cannot draw %s at %sx%s\n", argv[1], argv[3], argv[4]);
        return 1;
    }
    // The pixels the program drew into a transparent pixmap at start-up.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        renderer.render(&painter);
    }
    const QString outName = QString::fromLocal8Bit(argv[2]);
    if (outName.endsWith(QLatin1String(".png"))) {
        if (!image.convertToFormat(QImage::Format_ARGB32).save(outName, "PNG")) {
            std::fprintf(stderr, "render_pictures: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    QFile out(outName);
    const quint32 size[2] = {static_cast<quint32>(width), static_cast<quint32>(height)};
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || out.write(reinterpret_cast<const char*>(size), sizeof size) != sizeof size
        || out.write(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()) != image.sizeInBytes()
        || !out.flush()) {
        std::fprintf(stderr, "render_pictures: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
