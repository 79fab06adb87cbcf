// The real message boxes on the offscreen platform: the box as the program
// asks for it, centred on the screen once its size is final, and never wider
// than the screen, even for a text with a long unbreakable word.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/widgets/QtDialogs.h"
#include "tests/support/BoxAnswerer.h"

namespace {

const std::string Welcome =
    "Witaj! Uruchamiasz ten driver po raz pierwszy. Dostosuj opcje do swoich potrzeb i kliknij "
    "\"Zapisz\" oraz \"Start\".";

TEST(MessageBoxes, ShowTheTextCentredAndFitTheScreen)
{
    // The available geometry leaves out space reserved by panels, so it is the area the box has to
    // fit and be centred in.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const std::string longPath = "/home/" + std::string(300, 'x') + "/nalvero.cfg";
    // text is what the program passes and shown is what the box must display. They differ only for
    // errors, which gain a full stop. The text "<a&b>" must come through literally, neither read
    // as markup nor losing its ampersand.
    struct Case {
        const char* name;
        bool error;
        std::string text;
        std::string shown;
        QMessageBox::Icon icon;
    };
    const std::vector<Case> cases = {
        {"the welcome, which wraps", false, Welcome, Welcome, QMessageBox::NoIcon},
        {"a short message", false, "DP-X powinien być większy niż GL-X!", "DP-X powinien być większy niż GL-X!",
         QMessageBox::NoIcon},
        {"an error with a full stop added", true, "Cannot create file <a&b>", "Cannot create file <a&b>.",
         QMessageBox::Critical},
        {"an error with a path wider than the screen", true, "Cannot create file " + longPath,
         "Cannot create file " + longPath + ".", QMessageBox::Critical},
        {"lines kept", false, "first\n\nsecond", "first\n\nsecond", QMessageBox::NoIcon},
    };
    QtDialogs dialogs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answerer has to exist before the dialog call, since it records the box shown during
        // that call. A new one for each row starts with an empty list.
        BoxAnswerer answerer;
        if (c.error)
            dialogs.ShowError(c.text);
        else
            dialogs.ShowMessage(c.text);
        // This must stop the test when no box was recorded, because the next line reads the first
        // entry.
        ASSERT_EQ(answerer.seen.size(), 1u);
        const BoxAnswerer::Seen& box = answerer.seen[0];
        EXPECT_EQ(box.title, "Nalvero");
        EXPECT_EQ(box.text, c.shown);
        EXPECT_EQ(box.icon, c.icon);
        EXPECT_EQ(box.buttons, 1);
        EXPECT_LE(box.frame.width(), screen.width());
        // Centres are whole pixels, so an odd width on an even screen can be off by one through
        // rounding.
        EXPECT_LE(std::abs(box.frame.center().x() - screen.center().x()), 1);
        EXPECT_LE(std::abs(box.frame.center().y() - screen.center().y()), 1);
        EXPECT_LE(box.labelHeightNeeded, box.label.height()) << "the whole text is in view";
    }
}

} // namespace
