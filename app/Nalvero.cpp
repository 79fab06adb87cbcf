// Program entry: the application, its one window, the event loop.
#include <QApplication>

#include <memory>

#include "app/Unit1.h"
#include "platform/Autostart.h"
#include "platform/ExePath.h"
#include "platform/MouseInjection.h"
#include "platform/QtDialogs.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nalvero"));
    // The window hides to the tray; only closing it ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    QtDialogs dialogs;
    std::string exe;
    try {
        exe = executablePath();
    } catch (const std::exception& e) {
        dialogs.ShowError(e.what());
    }

    // Without a way to move the pointer the rest of the driver still works:
    // the device can be set up and calibrated, and the user is told why.
    std::string injectionProblem;
    std::unique_ptr<MouseInjector> injector = createMouseInjector(injectionProblem);
    XdgAutostart autostart(XdgAutostart::userConfigFolder());

    int result = 0;
    {
        TForm1 form({dialogs, *injector, autostart, exe, besideExecutable(exe, "ports"), besideExecutable(exe, "cfg")});
        form.FormCreate();
        form.ShowAndActivate();
        if (!injectionProblem.empty())
            dialogs.ShowMessage(injectionProblem);
        result = QApplication::exec();
    } // FormDestroy
    return result;
}
