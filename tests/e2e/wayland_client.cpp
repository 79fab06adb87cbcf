// A small Wayland client of the tests': either a plain window with the title
// given (another program's window on the test's desktop), or, with --token,
// the launcher's part: asks the desktop for an activation token for the app id
// given and prints it.
#include <QApplication>
#include <QWidget>

#include <cstdio>

#include "platform/desktop/Activation.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--token")) {
        const std::string token = requestActivationToken(args[2].toStdString(), 5000);
        std::printf("%s\n", token.c_str());
        return token.empty() ? 1 : 0;
    }
    QWidget window;
    window.setWindowTitle(args.value(1, QStringLiteral("Other window")));
    window.resize(300, 200);
    window.show();
    return QApplication::exec();
}
