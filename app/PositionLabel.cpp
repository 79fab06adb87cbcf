#include "app/PositionLabel.h"

#include <QAccessibleWidget>

#include "platform/Accessible.h"

namespace {

// Named by its axis, its value the latest estimate ("(N/A)" before the first
// one, which has no numeric value).
class AccessiblePositionLabel : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessiblePositionLabel(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return label()->text();
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QVariant currentValue() const override
    {
        bool ok = false;
        const int value = label()->text().toInt(&ok);
        return ok ? QVariant(value) : QVariant();
    }
    void setCurrentValue(const QVariant&) override {} // shown, not edited
    QVariant maximumValue() const override { return 65535; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    TPositionLabel* label() const { return static_cast<TPositionLabel*>(widget()); }
};

} // namespace

TPositionLabel::TPositionLabel(const QString& axis, QWidget* parent) : QLabel(QStringLiteral("(N/A)"), parent)
{
    registerAccessible("TPositionLabel",
                       [](QWidget* w) -> QAccessibleInterface* { return new AccessiblePositionLabel(w); });
    // With a name of its own, a new text is no name change to announce.
    setAccessibleName(axis);
    announceTimer_.setSingleShot(true);
    announceTimer_.setInterval(announceIntervalMs);
    connect(&announceTimer_, &QTimer::timeout, this, &TPositionLabel::announceTimeout);
    drawTimer_.setSingleShot(true);
    drawTimer_.setInterval(drawIntervalMs);
    connect(&drawTimer_, &QTimer::timeout, this, [this] {
        if (drawPending_)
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
    QAccessibleValueChangeEvent event(this, text().toInt());
    announceTo(&event);
    announceTimer_.start();
}

void TPositionLabel::announceTimeout()
{
    if (announcePending_)
        announce();
}
