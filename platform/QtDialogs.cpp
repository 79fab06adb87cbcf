/*
 * Builds a message box, centres it on the primary screen and blocks until the user closes it.
 */
#include "platform/QtDialogs.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace {
void centreOnScreen(QMessageBox& box)
{
    // The box is not shown yet; it needs its final size before its centre can be placed.
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = box.frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        box.move(r.topLeft());
    }
}

void run(const QString& title, const std::string& text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, title, QString::fromStdString(text), QMessageBox::Ok);
    // Keeps Qt from reading markup into a message that contains tags.
    box.setTextFormat(Qt::PlainText);
    centreOnScreen(box);
    box.exec();
}
} // namespace

void QtDialogs::ShowMessage(const std::string& text)
{
    run(title_, text, QMessageBox::NoIcon);
}

void QtDialogs::ShowError(const std::string& message)
{
    run(title_, errorBoxText(message), QMessageBox::Critical);
}
