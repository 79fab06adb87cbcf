// The bare Qt tray program: what any Qt 6 Widgets program that lives in the
// tray costs before it does anything. One window, shown and hidden at once as
// the driver's is at start-up, and a tray icon with an icon and a tip. The
// benchmark sets the driver's memory and start-up time beside this.
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QPixmap image(32, 32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(255, 224, 160));
        p.drawEllipse(QRectF(5, 2, 22, 28));
    }
    const QIcon icon(image);

    QWidget window;
    window.setWindowTitle(QStringLiteral("bare tray program"));
    window.setWindowIcon(icon);
    window.setFixedSize(329, 276);

    QSystemTrayIcon tray(icon);
    tray.setToolTip(QStringLiteral("bare tray program"));
    tray.show();

    window.show();
    window.hide();
    return QApplication::exec();
}
