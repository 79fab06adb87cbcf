// Program entry: the application, its one window, the event loop.
#include <QApplication>

#include <memory>

#include "app/Unit1.h"
#include "platform/ExePath.h"
#include "platform/MouseInjection.h"
#include "platform/QtDialogs.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nalvero"));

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

    TForm1 form({dialogs, *injector, besideExecutable(exe, "ports"), besideExecutable(exe, "cfg")});
    form.FormCreate();
    form.show();
    if (!injectionProblem.empty())
        dialogs.ShowMessage(injectionProblem);
    return QApplication::exec();
}
