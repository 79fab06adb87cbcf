#include "platform/widgets/Centring.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// With the frame as the window system reports it now, which the widget's own
// idea of its frame can lag behind; the window is placed by its client area,
// which means the same before and after the window manager framed it.
void centreFrame(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QWindow* handle = window->windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    QRect framed = QRect(QPoint(), window->size()).marginsAdded(frame);
    framed.moveCenter(screen->availableGeometry().center());
    window->setGeometry(QRect(framed.topLeft() + QPoint(frame.left(), frame.top()), window->size()));
}

// Waits for the window's first exposure, when a window manager has put its
// frame round it, and centres the framed window; then goes.
class CentreWhenFramed : public QObject {
public:
    static constexpr const char* name = "centreWhenFramed";

    explicit CentreWhenFramed(QWidget* window) : QObject(window), window_(window) { setObjectName(name); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && window_->windowHandle()->isExposed()) {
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
    QWindow* handle = window->windowHandle();
    if (handle && !handle->isExposed()
        && !window->findChild<QObject*>(CentreWhenFramed::name, Qt::FindDirectChildrenOnly))
        handle->installEventFilter(new CentreWhenFramed(window));
}
