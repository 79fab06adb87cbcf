/*
 * Maps numeric handles to images in one process-wide table. A TIcon registers its image when it is
 * set and releases the handle on replacement or destruction, so a handle resolves only while its
 * owner keeps that image. Zero means no icon, and the stock logo has a fixed handle outside the
 * table.
 */
#include "platform/tray/Icon.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <unordered_map>

namespace {

// The stock logo's handle; registered images count from the next one.
constexpr HICON kStockLogo = 1;

struct IconRegistry {
    std::unordered_map<HICON, QIcon> images;
    HICON last = kStockLogo;
};

IconRegistry& icons()
{
    // Built on first call, so registration does not depend on the initialisation order of other
    // static objects.
    static IconRegistry registry;
    return registry;
}

// A four-pane window logo, drawn on first use so that the handle itself is
// available without a GUI application.
QIcon stockLogo()
{
    static QIcon logo;
    if (logo.isNull()) {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.fillRect(3, 3, 12, 12, QColor(0xf2, 0x50, 0x22));
        p.fillRect(17, 3, 12, 12, QColor(0x7f, 0xba, 0x00));
        p.fillRect(3, 17, 12, 12, QColor(0x00, 0xa4, 0xef));
        p.fillRect(17, 17, 12, 12, QColor(0xff, 0xb9, 0x00));
        p.end();
        logo = QIcon(QPixmap::fromImage(image));
    }
    return logo;
}

} // namespace

HICON RegisterIcon(const QIcon& image)
{
    IconRegistry& r = icons();
    do {
        // Counting on from the last handle delays reuse of released numbers; the first one given
        // is 2.
        ++r.last;
    } while (r.last <= kStockLogo || r.images.count(r.last) != 0);
    r.images.emplace(r.last, image);
    return r.last;
}

void ReleaseIcon(HICON icon)
{
    // An unknown handle, 0 or the stock logo is not in the table, so erasing it changes nothing.
    icons().images.erase(icon);
}

QIcon IconFromHandle(HICON icon)
{
    if (icon == kStockLogo)
        return stockLogo();
    const auto found = icons().images.find(icon);
    return found == icons().images.end() ? QIcon() : found->second;
}

HICON LoadIconA(const void* module, uintptr_t id)
{
    return module == nullptr && id == IDI_WINLOGO ? kStockLogo : 0;
}

TIcon::~TIcon()
{
    if (handle_ != 0)
        ReleaseIcon(handle_);
}

void TIcon::Assign(const TIcon& source)
{
    // Self-assignment keeps the current handle, yet OnChange still runs.
    if (&source != this)
        replace(source.image_);
    if (OnChange)
        OnChange(this);
}

void TIcon::SetImage(const QIcon& image)
{
    replace(image);
    if (OnChange)
        OnChange(this);
}

// Even an equal image gets a new handle, so a copy of the old number stops resolving; callers run
// OnChange only afterwards, when handle_ is current.
void TIcon::replace(const QIcon& image)
{
    if (handle_ != 0)
        ReleaseIcon(handle_);
    image_ = image;
    handle_ = image_.isNull() ? 0 : RegisterIcon(image_);
}
