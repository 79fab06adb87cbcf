#pragma once
// The head position labels XLabel and YLabel. The text always shows the
// latest estimate, since the capture buttons read it back; screen readers
// hear the label by its axis ("X", "Y") with the value, and are told of a
// new value at most four times a second however fast the frames come.
#include <QAccessible>
#include <QLabel>
#include <QTimer>

class TPositionLabel : public QLabel {
    Q_OBJECT

public:
    TPositionLabel(const QString& axis, QWidget* parent = nullptr);

    // A new estimate in display units.
    void showPosition(int32_t value);

    // Shortest time between two announcements of a new value.
    static constexpr int announceIntervalMs = 250;
    // Where the announcements go: to the screen reader, through Qt, which
    // drops them while none listens. Tests listen here.
    static inline void (*announceTo)(QAccessibleEvent* event) = &QAccessible::updateAccessibility;

private:
    void announce();
    void announceTimeout();

    QTimer announceTimer_;
    bool announcePending_ = false;
};
