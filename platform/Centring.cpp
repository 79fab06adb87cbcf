#include "platform/Centring.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

void centreFrame(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

// Waits for the window's first exposure, when a window manager has put its
// frame round it, and centres the framed window; then goes.
class CentreWhenFramed : public QObject {
public:
    explicit CentreWhenFramed(QWidget* window) : QObject(window), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose) {
            watched->removeEventFilter(this);
            deleteLater();
            if (!window_->windowHandle()->frameMargins().isNull())
                centreFrame(window_);
        }
        return false;
    }

private:
    QWidget* window_;
};

} // namespace

void centreOnScreen(QWidget* window)
{
    centreFrame(window);
    if (QWindow* handle = window->windowHandle()) {
        if (!handle->isExposed())
            handle->installEventFilter(new CentreWhenFramed(window));
    }
}
