#pragma once
// The head position labels XLabel and YLabel. The text always reads as the
// latest estimate, since the capture buttons read it back; screen readers
// read the label as its axis and what it shows ("X: 32768", "X: (N/A)"), and
// are told of a new value only when it differs from the one they were last
// told of, and at most four times a second however fast the frames come. The
// frames come up to 120 times a second: a label that is not on the screen is
// drawn anew only when it shows, and one that is, at most 20 times a second,
// the latest value last.
#include <QAccessible>
#include <QLabel>
#include <QTimer>

#include <cstdint>

class TPositionLabel : public QLabel {
    Q_OBJECT

public:
    TPositionLabel(const QString& axis, QWidget* parent = nullptr);

    // A new estimate in display units.
    void showPosition(int32_t value);

    // The text as it reads: the latest estimate, also while it waits to be
    // drawn. Set from the program, a text is drawn at once.
    QString text() const;
    void setText(const QString& text);

    // What a screen reader reads: the axis, then the text.
    QString spokenText() const;

    // Shortest time between two announcements of a new value.
    static constexpr int announceIntervalMs = 250;
    // Shortest time between two drawings of a new value.
    static constexpr int drawIntervalMs = 50;
    // Where the announcements go: to the screen reader, through Qt, which
    // drops them while none listens. Tests listen here.
    static inline void (*announceTo)(QAccessibleEvent* event) = &QAccessible::updateAccessibility;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void announce();
    void announceTimeout();
    void draw();

    QString axis_;
    QTimer announceTimer_;
    bool announcePending_ = false;
    QString announced_;            // what screen readers were last told
    bool announcedNumber_ = false; // and that it was announcedValue_
    int32_t announcedValue_ = 0;
    QTimer drawTimer_;
    int32_t latest_ = 0;
    bool drawPending_ = false; // latest_ is newer than what is drawn
};
