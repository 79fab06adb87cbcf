// A small program for the window's X11 test: the main window on a real X
// display with a window manager, on a first run with the real welcome box,
// then running against a device played on a pseudo-terminal. It saves a
// picture of the screen with the welcome box and one of each page, frame
// included, into the folder it is given, and says on stdout what it placed:
//   box <id>       the welcome box is up
//   window <id>    the main window is up
//   picture <file> one per picture saved
//   done
// After the "box" and "window" lines it waits for a line on stdin, so that
// the test can look at the window on the X server.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <iostream>
#include <string>

#include "app/PositionLabel.h"
#include "app/Unit1.h"
#include "app/Unit1Parts.h"
#include "platform/desktop/Autostart.h"
#include "platform/tray/NotifyIcon.h"
#include "platform/widgets/QtDialogs.h"
#include "platform/widgets/TabbedNotebook.h"
#include "tests/support/FakeTrayHost.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/RecordingInjector.h"
#include "tests/support/RecordingUrlOpener.h"

namespace {

QString outFolder;

// The window with its frame, as the window system reports it.
QRect framed(QWidget* w)
{
    return w->windowHandle()->frameGeometry();
}

// Framed by the window manager (or no manager at all) and drawn.
bool settled(QWidget* w)
{
    QCoreApplication::processEvents();
    return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
}

void waitSettled(QWidget* w)
{
    (void)QTest::qWaitFor([&] { return settled(w); }, 10000);
    // The frame arrives with the first exposure and the window is centred
    // again then; the window manager moves the frame when it gets to it,
    // which on a busy machine can take a while. A window that never comes
    // to the centre is reported as it is, for the test to see.
    (void)QTest::qWaitFor(
        [&] {
            if (w->windowHandle()->frameMargins().isNull())
                return false;
            const QPoint off = framed(w).center() - w->screen()->availableGeometry().center();
            return std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1;
        },
        10000);
    w->repaint();
    QTest::qWait(100);
}

// Tells the test a window is up and waits until it has looked.
void report(const char* what, QWidget* w)
{
    std::cout << what << ' ' << w->winId() << std::endl;
    std::string go;
    std::getline(std::cin, go);
}

void save(const QRect& area, const QString& name)
{
    const QPixmap picture =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = QDir(outFolder).filePath(name);
    if (picture.save(path))
        std::cout << "picture " << path.toStdString() << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nalvero"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2)
        return 2;
    outFolder = QString::fromLocal8Bit(argv[1]);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();

    PtyPeer peer;
    QtDialogs dialogs;
    RecordingInjector injector; // the pointer of the test's display stays put
    const std::string folder = peer.folder().toStdString();
    XdgAutostart autostart(folder + "/config");
    RecordingUrlOpener urls;
    FakeTrayHost trayHost; // the window as it is where a notification area can take it back
    LinkParts link;
    TForm1 form({dialogs, injector, autostart, folder + "/nalvero.bin", peer.portMapPath(), folder + "/nalvero.cfg",
                 systemNotificationArea(), urls, trayHost, link});

    // The welcome box: pictured with the screen, then answered.
    QTimer boxWatch;
    boxWatch.setInterval(20);
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !settled(box))
            return;
        boxWatch.stop();
        waitSettled(box);
        save(screen, QStringLiteral("pierwsze-uruchomienie.png"));
        report("box", box);
        box->button(QMessageBox::Ok)->click();
    });
    boxWatch.start();
    form.FormCreate();
    form.ShowAndActivate();

    waitSettled(&form);
    report("window", &form);

    // Running, the head a little up and right, the left eye closed.
    form.Button_Stop->click();
    peer.expect(1);
    peer.send({0x0F, 0x13});
    peer.expect(3);
    peer.send({0xF0});
    (void)QTest::qWaitFor([&] { return !form.linkState().handshakeActive; }, 5000);
    peer.send({0x10, 180, 0x21, 4, 0x30, 220, 0x41, 84}); // channels 180, 260, 220, 340
    peer.send({0x60, 0xFF});
    (void)QTest::qWaitFor([&] { return form.XLabel->text() != "(N/A)"; }, 5000);

    const struct {
        int page;
        bool direction;
        const char* file;
    } pages[] = {
        {0, false, "kalibracja.png"}, {1, false, "tryb-pozycja.png"}, {1, true, "tryb-kierunek.png"},
        {2, false, "opcje.png"},      {4, false, "o-programie.png"},
    };
    for (const auto& p : pages) {
        form.TabbedNotebook1->setCurrentIndex(p.page);
        (p.direction ? form.RB_Mode2 : form.RB_Mode1)->setChecked(true);
        form.Button_OK->setFocus();
        waitSettled(&form);
        save(framed(&form), QString::fromLatin1(p.file));
    }
    std::cout << "done" << std::endl;
    return 0;
}
