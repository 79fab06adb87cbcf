#include "platform/widgets/QtDialogs.h"

#include <QLayout>
#include <QMessageBox>
#include <QScreen>

#include "platform/widgets/Centring.h"

namespace {

// A message box that is centred once its size is final, which the box itself
// settles only when it is shown, and whose text wraps to fit the screen, even
// inside a long word such as a path.
class CentredMessageBox : public QMessageBox {
public:
    CentredMessageBox(Icon icon, const QString& title, const QString& text)
        : QMessageBox(icon, title, QString(), QMessageBox::Ok)
    {
        // Rich text wraps inside a word that does not fit a line; plain text
        // would not, and would widen the box past the screen.
        setTextFormat(Qt::RichText);
        setText(text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")));
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event); // settles the size
        fitScreen();
        centreOnScreen(this);
    }

private:
    // The box may grow as wide as a small screen; it keeps a margin either
    // side, and its text, which wraps anywhere, grows downwards instead.
    void fitScreen()
    {
        constexpr int margin = 8;
        const int frame = frameGeometry().width() - width(); // when already known
        const int widest = screen()->availableGeometry().width() - frame - 2 * margin;
        if (width() <= widest)
            return;
        setFixedWidth(widest);
        if (layout()->hasHeightForWidth())
            setFixedHeight(layout()->totalHeightForWidth(widest));
    }
};

} // namespace

void QtDialogs::run(const std::string& text, int icon)
{
    if (ended_)
        return;
    CentredMessageBox box(static_cast<QMessageBox::Icon>(icon), title_, QString::fromStdString(text));
    open_.emplace_back(&box);
    box.exec();
    open_.pop_back();
}

void QtDialogs::ShowMessage(const std::string& text)
{
    run(text, QMessageBox::NoIcon);
}

void QtDialogs::ShowError(const std::string& message)
{
    run(errorBoxText(message), QMessageBox::Critical);
}

void QtDialogs::EndBoxes()
{
    ended_ = true;
    // Each box's own loop returns once control is back in it, innermost first.
    for (auto box = open_.rbegin(); box != open_.rend(); ++box) {
        if (!box->isNull())
            (*box)->done(QMessageBox::Ok);
    }
}
