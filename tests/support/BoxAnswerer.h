#pragma once
// Answers the real message boxes as they come up: records how each one looked
// once shown, then presses its OK button.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QTimer>

#include <string>
#include <vector>

class BoxAnswerer : public QObject {
public:
    struct Seen {
        std::string title;
        std::string text; // as shown, markup stripped
        QMessageBox::Icon icon;
        int buttons;
        QRect frame;
        QRect label;
        int labelHeightNeeded; // for the text at the label's width
    };

    BoxAnswerer()
    {
        // Looks for a box whenever the event loop turns, inside the box's own
        // modal loop too.
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] { answer(); });
        timer_.start();
    }

    std::vector<Seen> seen;

private:
    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        seen.push_back({box->windowTitle().toStdString(),
                        QTextDocumentFragment::fromHtml(label ? label->text() : QString()).toPlainText().toStdString(),
                        box->icon(), static_cast<int>(box->buttons().size()), box->frameGeometry(),
                        label ? label->geometry() : QRect(), label ? label->heightForWidth(label->width()) : 0});
        box->button(QMessageBox::Ok)->click();
    }

    QTimer timer_;
};
