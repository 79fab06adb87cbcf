#include "app/PositionLabel.h"

#include <QAccessibleWidget>

#include "platform/widgets/Accessible.h"

namespace {

// Read as text, "X: 32768": a label shows a number, it holds no value that a
// screen reader could set, step or read as 0 while there is none.
class AccessiblePositionLabel : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessiblePositionLabel(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name || t == QAccessible::Value)
            return spoken();
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QStringList actionNames() const override { return {}; }

    // QAccessibleTextInterface: read only, no caret, no selection.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        return spoken().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(spoken().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    QString spoken() const { return static_cast<TPositionLabel*>(widget())->spokenText(); }
};

} // namespace

TPositionLabel::TPositionLabel(const QString& axis, QWidget* parent)
    : QLabel(QStringLiteral("(N/A)"), parent), axis_(axis)
{
    registerAccessible("TPositionLabel",
                       [](QWidget* w) -> QAccessibleInterface* { return new AccessiblePositionLabel(w); });
    // With a name of its own, a new text is no name change that Qt would
    // announce on every drawing; the label announces its changes itself.
    setAccessibleName(axis);
    announced_ = spokenText();
    announceTimer_.setSingleShot(true);
    announceTimer_.setInterval(announceIntervalMs);
    connect(&announceTimer_, &QTimer::timeout, this, &TPositionLabel::announceTimeout);
    drawTimer_.setSingleShot(true);
    drawTimer_.setInterval(drawIntervalMs);
    // Off the screen by then, it is drawn when it shows again.
    connect(&drawTimer_, &QTimer::timeout, this, [this] {
        if (drawPending_ && isVisible())
            draw();
    });
}

void TPositionLabel::showPosition(int32_t value)
{
    latest_ = value; // put into words only when read or drawn
    drawPending_ = true;
    // Off the screen, no one sees it or hears of it: drawn when it shows.
    if (!isVisible())
        return;
    if (!drawTimer_.isActive())
        draw();
    if (announceTimer_.isActive()) {
        announcePending_ = true;
        return;
    }
    announce();
}

QString TPositionLabel::text() const
{
    return drawPending_ ? QString::number(latest_) : QLabel::text();
}

void TPositionLabel::setText(const QString& text)
{
    drawPending_ = false;
    QLabel::setText(text);
}

QString TPositionLabel::spokenText() const
{
    return axis_ + QStringLiteral(": ") + text();
}

void TPositionLabel::draw()
{
    drawPending_ = false;
    QLabel::setText(QString::number(latest_));
    drawTimer_.start();
}

void TPositionLabel::showEvent(QShowEvent* event)
{
    if (drawPending_)
        draw();
    QLabel::showEvent(event);
}

void TPositionLabel::announce()
{
    announcePending_ = false;
    // A head held still sends the same position frame after frame: compared
    // as a number, put into words only when it is news.
    if (announcedNumber_ && announcedValue_ == latest_)
        return;
    const QString now = spokenText();
    QAccessibleEvent named(this, QAccessible::NameChanged);
    announceTo(&named);
    QAccessibleTextUpdateEvent updated(this, 0, announced_, now);
    announceTo(&updated);
    announced_ = now;
    announcedNumber_ = true;
    announcedValue_ = latest_;
    announceTimer_.start();
}

void TPositionLabel::announceTimeout()
{
    if (announcePending_)
        announce();
}
