// Program entry: the application, its one window, the event loop, and every
// way out of it: the window closed, a stop signal, the session's end.
#include <QApplication>
#include <QSessionManager>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Unit1.h"
#include "app/Unit1Parts.h"
#include "platform/desktop/Autostart.h"
#include "platform/desktop/ExePath.h"
#include "platform/desktop/Installed.h"
#include "platform/desktop/OpenUrl.h"
#include "platform/desktop/SingleDriver.h"
#include "platform/desktop/StopSignals.h"
#include "platform/input/InjectorChoice.h"
#include "platform/tray/NotifyIcon.h"
#include "platform/tray/TrayHost.h"
#include "platform/widgets/QtDialogs.h"

namespace {

// The session's end arrives as the application's quit event, even before the
// event loop runs (a start-up box waiting): it takes the window's orderly end
// first.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    std::function<void()> onQuit;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::Quit && onQuit)
            onQuit();
        return QApplication::event(e);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // The command line first: --help and --version need no display, and an
    // unknown argument ends the program before it touches anything.
    std::string exe;
    std::string exeProblem;
    try {
        exe = executablePath();
    } catch (const std::exception& e) {
        exeProblem = e.what();
    }
    {
        const CommandLineAnswer answer =
            answerCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), exe);
        if (!answer.run) {
            std::fputs(answer.out.c_str(), stdout);
            std::fputs(answer.err.c_str(), stderr);
            return std::fflush(stdout) == 0 ? answer.exitCode : 1;
        }
    }

    Application application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nalvero"));
    // Wayland desktops match the window to its launcher by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("nalvero"));
    // The window hides to the tray; only closing it ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    QtDialogs dialogs;
    if (!exeProblem.empty())
        dialogs.ShowError(exeProblem);
    const std::string settingsPath = besideExecutable(exe, "cfg");

    // One driver per program folder: a second start brings the first one's
    // window up and ends, before it touches the port or the settings file.
    SingleDriver place(settingsPath);
    if (place.role() == SingleDriver::Role::Second)
        return 0;
    if (!place.problem().empty())
        std::fprintf(stderr, "nalvero: running without the one-driver guard: %s\n", place.problem().c_str());

    std::unique_ptr<StopSignals> stopSignals;
    try {
        stopSignals = std::make_unique<StopSignals>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nalvero: %s\n", e.what());
    }

    // Without a way to move the pointer the rest of the driver still works:
    // the device can be set up and calibrated, and the user is told why.
    std::string injectionProblem;
    std::unique_ptr<MouseInjector> injector = createMouseInjector(injectionProblem, uinputRule(exe));
    // A window scaled by QT_SCALE_FACTOR starts scaled at the next login too.
    XdgAutostart autostart(XdgAutostart::userConfigFolder(), qEnvironmentVariable("QT_SCALE_FACTOR").toStdString());

    DesktopUrlOpener urls;
    SystemTrayHost trayHost;
    LinkParts link;

    int result = 0;
    {
        TForm1 form({dialogs, *injector, autostart, exe, besideExecutable(exe, "ports"), settingsPath,
                     systemNotificationArea(), urls, trayHost, link});
        QObject::connect(&place, &SingleDriver::showRequested, &form, [&form] { form.TrayIconClick(); });
        if (stopSignals)
            QObject::connect(stopSignals.get(), &StopSignals::stopRequested, &form, [&form] { form.close(); });
        // Logging out may still be cancelled: only the buttons are let go
        // here; the session then ends the program, through the window's close
        // or the end of the event loop.
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &form,
                         [&form](QSessionManager&) { form.SessionEnding(); });
        QObject::connect(&application, &QCoreApplication::aboutToQuit, &form, [&form] { form.FormClose(); });
        application.onQuit = [&form] {
            if (!form.ended())
                form.close();
        };
        form.FormCreate();
        if (!form.ended())
            form.ShowAndActivate();
        if (!injectionProblem.empty() && !form.ended())
            dialogs.ShowMessage(injectionProblem);
        // A way out taken during start-up (a signal while a message box was
        // up) has already ended the window.
        if (!form.ended())
            result = QApplication::exec();
        application.onQuit = nullptr;
    } // FormDestroy
    return result;
}
