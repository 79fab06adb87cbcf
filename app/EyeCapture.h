#pragma once
// Capture by the eyes. A person who steers with the head clicks a capture
// button with an eye, and the pointer then rests on the button: a capture at
// once would take the button's place. A click by a press that the driver
// itself injected from an eye record therefore starts a wait instead: the
// person turns the head to the corner (or the centre) and holds it still,
// and once it has held for about a second that place goes into the button's
// two fields. The button counts the wait down in its caption, which a screen
// reader reads as the focused button's name; the bell marks the capture. The
// wait gives up after a while, leaving the fields as they were, and says so
// in the caption. Another press of the same button, Stop or the link's end
// ends the wait without a capture. Clicks by the mouse, a key or a screen
// reader capture at once, as before.
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

#include "pointer/HeadHold.h"

class QPushButton;
class TSpinEdit;

class TEyeCapture : public QObject {
    Q_OBJECT

public:
    struct Target {
        QPushButton* button;
        TSpinEdit* x;
        TSpinEdit* y;
    };

    explicit TEyeCapture(std::vector<Target> targets, QObject* parent = nullptr);

    // The driver injected a left button press from an eye record: a press
    // on a capture button that comes within eyePressMs is the eyes' own.
    void eyePressInjected();
    // A capture button was clicked. True when the click was the eyes' (a
    // wait began) or ended a wait of the same button; false when the button
    // is to capture at once.
    bool clicked(QPushButton* button);
    // Asked before a press on a capture button is judged, so that an
    // injected press that brought it is known by then.
    std::function<void()> catchUp;
    // Each head estimate, in display units, as the labels show it.
    void position(int32_t x, int32_t y);
    // Ends a wait without a capture and puts the captions back.
    void cancel();
    bool waiting() const { return waiting_ != nullptr; }

    static constexpr int tickMs = 100;      // the wait's timer
    static constexpr int eyePressMs = 1000; // an injected press arrives well within this
    static constexpr int noticeMs = 2500;   // how long the outcome stays in the caption

    // The rule of the next wait; tests shorten it.
    HoldRule rule;
    // Marks a capture; the desktop's bell unless a test listens.
    std::function<void()> bell;

    // The captions a wait shows.
    static QString waitingCaption(int secondsLeft);
    static QString heldCaption();
    static QString gaveUpCaption();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const Target* targetOf(QPushButton* button) const;
    void start(const Target& target);
    void tick();
    void showCaption(QPushButton* button, const QString& caption);
    void restoreCaptions();
    void finish(const QString& caption);

    std::vector<Target> targets_;
    std::vector<QString> designed_; // each target's caption as designed
    int pendingEyePresses_ = 0;
    QTimer eyePressTimer_;
    QPushButton* pressedByEyes_ = nullptr;
    QPushButton* releasingByEyes_ = nullptr;
    QPushButton* waiting_ = nullptr;
    const Target* waitingTarget_ = nullptr;
    HeadHold hold_;
    QTimer tickTimer_;
    QTimer noticeTimer_;
};
