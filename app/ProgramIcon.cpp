#include "app/ProgramIcon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QResource>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

// Its width and height, then its pixels. Read as they are: an image decoder
// would load every image format plugin to ask what the data is.
QPixmap programPicture(const QString& name)
{
    const QByteArray data =
        QResource(QStringLiteral(":/pictures/") + name + QStringLiteral(".argb")).uncompressedData();
    quint32 size[2] = {0, 0};
    if (data.size() < qsizetype(sizeof size))
        return {};
    std::memcpy(size, data.constData(), sizeof size);
    const qsizetype bytes = qsizetype(size[0]) * qsizetype(size[1]) * 4;
    if (size[0] == 0 || size[1] == 0 || data.size() != qsizetype(sizeof size) + bytes)
        return {};
    const QImage pixels(reinterpret_cast<const uchar*>(data.constData()) + sizeof size, int(size[0]), int(size[1]),
                        int(size[0]) * 4, QImage::Format_ARGB32_Premultiplied);
    return QPixmap::fromImage(pixels.copy()); // its own pixels: `data` goes with this call
}

namespace {

// The program's icon in the sizes a window frame, a panel or a tray asks for,
// each drawn the first time it is asked for: a tray wants one of them at
// start-up, the window's frame the others once it is shown.
class ProgramIconEngine : public QIconEngine {
public:
    // The sides drawn at build time (app/CMakeLists.txt).
    static constexpr int sides[] = {16, 22, 24, 32, 48, 64, 128};

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        const auto it = std::find_if(std::begin(sides), std::end(sides), [side](int s) { return s >= side; });
        const int drawn = it == std::end(sides) ? sides[std::size(sides) - 1] : *it;
        QPixmap& image = drawn_[drawn];
        if (image.isNull())
            image = programPicture(QStringLiteral("nalvero-%1").arg(drawn));
        QPixmap out = drawn == side ? image : image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (mode == QIcon::Disabled) {
            QStyleOption option;
            if (QApplication::style() != nullptr)
                return QApplication::style()->generatedIconPixmap(QIcon::Disabled, out, &option);
        }
        return out;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min({size.width(), size.height(), sides[std::size(sides) - 1]});
        return {side, side};
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> out;
        for (const int side : sides)
            out.push_back({side, side});
        return out;
    }
    QIconEngine* clone() const override { return new ProgramIconEngine(*this); }

private:
    std::map<int, QPixmap> drawn_;
};

} // namespace

QIcon programIcon()
{
    return QIcon(new ProgramIconEngine);
}
