// Program entry: the application, its one window, the event loop.
#include <QApplication>

#include "app/Unit1.h"
#include "platform/ExePath.h"
#include "platform/QtDialogs.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nalvero"));

    QtDialogs dialogs;
    std::string portMap;
    try {
        portMap = besideExecutable(executablePath(), "ports");
    } catch (const std::exception& e) {
        dialogs.ShowError(e.what());
    }

    TForm1 form({dialogs, portMap});
    form.FormCreate();
    form.show();
    return QApplication::exec();
}
