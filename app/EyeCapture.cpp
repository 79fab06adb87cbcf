/*
 * Tells clicks made by an eye from other clicks, and runs the wait that such a click starts.
 * eyePressInjected counts injected presses, the event filter pairs them with presses on the target
 * buttons, and clicked, called while the release is being handled, reads the mark the filter set.
 * During a wait position feeds the hold and tick asks it for the outcome, until finish or cancel
 * ends it. At most one button waits at a time. waitingTarget_ points into targets_, so that vector
 * must not change after construction.
 */
#include "app/EyeCapture.h"

#include <QApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPushButton>

#include "platform/widgets/SpinEdit.h"

TEyeCapture::TEyeCapture(std::vector<Target> targets, QObject* parent)
    : QObject(parent), bell([] { QApplication::beep(); }), targets_(std::move(targets))
{
    // designed_ runs parallel to targets_: showCaption and restoreCaptions use one index for both.
    for (const Target& t : targets_) {
        designed_.push_back(t.button->text());
        t.button->installEventFilter(this);
    }
    eyePressTimer_.setSingleShot(true);
    // Injected presses that landed on something other than a target are forgotten here, or a later
    // mouse press would pass for the eyes'.
    connect(&eyePressTimer_, &QTimer::timeout, this, [this] { pendingEyePresses_ = 0; });
    tickTimer_.setInterval(tickMs);
    connect(&tickTimer_, &QTimer::timeout, this, &TEyeCapture::tick);
    noticeTimer_.setSingleShot(true);
    noticeTimer_.setInterval(noticeMs);
    connect(&noticeTimer_, &QTimer::timeout, this, &TEyeCapture::restoreCaptions);
}

QString TEyeCapture::waitingCaption(int secondsLeft)
{
    return QStringLiteral("Trzymaj: %1").arg(secondsLeft);
}

QString TEyeCapture::heldCaption()
{
    return QStringLiteral("Ustawiono");
}

QString TEyeCapture::gaveUpCaption()
{
    return QStringLiteral("Nie ustawiono");
}

const TEyeCapture::Target* TEyeCapture::targetOf(QPushButton* button) const
{
    for (const Target& t : targets_) {
        if (t.button == button)
            return &t;
    }
    return nullptr;
}

void TEyeCapture::eyePressInjected()
{
    ++pendingEyePresses_;
    eyePressTimer_.start(eyePressMs);
}

bool TEyeCapture::eventFilter(QObject* watched, QEvent* event)
{
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button == nullptr || targetOf(button) == nullptr)
        return false;
    // Qt delivers the second of two quick presses as a double click in place of a press, so both
    // types must use up a pending press.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Must run before the count is read, since it may lead to eyePressInjected.
            if (catchUp)
                catchUp();
            // A press with none pending clears a mark left by an earlier one.
            pressedByEyes_ = pendingEyePresses_ > 0 ? button : nullptr;
            if (pendingEyePresses_ > 0)
                --pendingEyePresses_;
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease && pressedByEyes_ == button
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The click the release makes is the eyes': the button handles the
        // release here, so the mark lasts exactly as long as the click.
        pressedByEyes_ = nullptr;
        releasingByEyes_ = button;
        // Calling event directly goes past the event filters, so this one is not entered again;
        // returning true then keeps Qt from delivering the release a second time.
        static_cast<QObject*>(button)->event(event);
        releasingByEyes_ = nullptr;
        return true;
    }
    return false;
}

bool TEyeCapture::clicked(QPushButton* button)
{
    const Target* target = targetOf(button);
    if (target == nullptr)
        return false;
    const bool byEyes = releasingByEyes_ == button;
    // A click on the waiting button only ends its wait, whoever made it. A click on another button
    // ends the wait too, then goes on: by an eye it starts a new wait, otherwise it captures at
    // once.
    if (waiting_ != nullptr) {
        const bool same = waiting_ == button;
        cancel();
        if (same)
            return true;
    }
    restoreCaptions();
    if (!byEyes)
        return false;
    start(*target);
    return true;
}

void TEyeCapture::start(const Target& target)
{
    waiting_ = target.button;
    waitingTarget_ = &target;
    hold_ = HeadHold(rule);
    // Rounded up to whole seconds: 29 ticks are 2900 ms and show 3, and 0 shows only when no tick
    // is left.
    showCaption(waiting_, waitingCaption((hold_.ticksLeft() * tickMs + 999) / 1000));
    tickTimer_.start();
}

void TEyeCapture::position(int32_t x, int32_t y)
{
    if (waiting_ != nullptr)
        hold_.position(x, y);
}

void TEyeCapture::tick()
{
    if (waiting_ == nullptr)
        return;
    switch (hold_.tick()) {
    case HeadHold::Outcome::Waiting:
        showCaption(waiting_, waitingCaption((hold_.ticksLeft() * tickMs + 999) / 1000));
        return;
    case HeadHold::Outcome::Held:
        // As a capture sets them: values from the program, within the range.
        waitingTarget_->x->setValue(hold_.heldX());
        waitingTarget_->y->setValue(hold_.heldY());
        finish(heldCaption());
        bell();
        return;
    case HeadHold::Outcome::GaveUp:
        finish(gaveUpCaption());
        return;
    }
}

void TEyeCapture::finish(const QString& caption)
{
    tickTimer_.stop();
    QPushButton* button = waiting_;
    waiting_ = nullptr;
    waitingTarget_ = nullptr;
    showCaption(button, caption);
    noticeTimer_.start();
}

void TEyeCapture::cancel()
{
    tickTimer_.stop();
    waiting_ = nullptr;
    waitingTarget_ = nullptr;
    restoreCaptions();
}

void TEyeCapture::showCaption(QPushButton* button, const QString& caption)
{
    // Ticks come ten times a second but the number changes once, so most calls end here.
    if (button->text() == caption)
        return;
    const size_t i = static_cast<size_t>(targetOf(button) - targets_.data());
    button->setText(caption);
    // A caption without the designed letter keeps the designed key: Alt+L
    // still presses the button, and so ends its wait.
    button->setShortcut(QKeySequence::mnemonic(designed_[i]));
}

void TEyeCapture::restoreCaptions()
{
    // Without this, a notice from the last wait could time out during a new one and wipe its
    // countdown.
    noticeTimer_.stop();
    for (size_t i = 0; i < targets_.size(); ++i) {
        if (targets_[i].button->text() != designed_[i])
            targets_[i].button->setText(designed_[i]);
    }
}
