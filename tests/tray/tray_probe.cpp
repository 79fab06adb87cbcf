// A small program for the real-icon test: a hidden window that owns a tray
// icon with the menu "Opcje"/"Zakończ". It reports on stdout what happens:
// "ready"; "click", "up" and "dblclick" as the icon raises them; "shown" each
// time the window shows (it hides again at once, so the next click can show
// it anew); "menu <caption> <x> <y> <w> <h>" per item when the menu is up,
// "closed" when it goes; "bye" at the end.
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <iostream>

#include "app/TrayIcon.h"

namespace {

class Reporter : public QObject {
public:
    Reporter(QWidget& window, TPopupMenu& menu) : window_(window), menu_(menu) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && watched == &menu_.Menu())
            std::cout << "closed" << std::endl;
        if (event->type() != QEvent::Show)
            return false;
        if (watched == &window_) {
            std::cout << "shown" << std::endl;
            QTimer::singleShot(0, &window_, [this] { window_.hide(); });
        } else if (watched == &menu_.Menu()) {
            QTimer::singleShot(0, &menu_, [this] { reportMenu(); });
        }
        return false;
    }

private:
    void reportMenu()
    {
        QMenu& menu = menu_.Menu();
        for (QAction* item : menu.actions()) {
            const QRect r = menu.actionGeometry(item);
            const QPoint at = menu.mapToGlobal(r.topLeft());
            std::cout << "menu " << item->text().toStdString() << " " << at.x() << " " << at.y() << " " << r.width()
                      << " " << r.height() << std::endl;
        }
    }

    QWidget& window_;
    TPopupMenu& menu_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // The test's two clicks go out together, but the X server stamps each
    // when it gets to it, and a busy machine can hold it up between them for
    // longer than a person's double-click time: what is tested is what the
    // icon makes of a double click, not how fast one has to be.
    QApplication::setDoubleClickInterval(10000);
    QWidget window;
    window.setWindowTitle("Nalvero driver (v. 1.3)");
    window.resize(329, 276);

    TPopupMenu menu(&window);
    TTrayIcon icon(&window);
    Reporter reporter(window, menu);
    window.installEventFilter(&reporter);
    menu.Menu().installEventFilter(&reporter);

    const auto showWindow = [&window](QObject*) { window.show(); };
    menu.Add(QString::fromUtf8("Opcje"), showWindow);
    menu.Add(QString::fromUtf8("Zakończ"), [&](QObject*) {
        window.close();
        QCoreApplication::quit();
    });

    QPixmap image(32, 32);
    image.fill(Qt::darkCyan);
    icon.Icon(TIcon(QIcon(image)));
    icon.Tip(QString::fromUtf8("Nalvero driver"));
    icon.PopupMenu(&menu);
    icon.OnClick = [&](QObject* sender) {
        std::cout << "click" << std::endl;
        showWindow(sender);
    };
    icon.OnMouseUp = [](QObject*) { std::cout << "up" << std::endl; };
    icon.OnDblClick = [](QObject*) { std::cout << "dblclick" << std::endl; };
    icon.AddToTray();

    std::cout << "ready" << std::endl;
    const int result = QApplication::exec();
    std::cout << "bye" << std::endl;
    return result;
}
