#pragma once
// The accessible interface that screen readers hear a class of our own
// widgets by, in place of Qt's generic one.
class QAccessibleInterface;
class QWidget;

using AccessibleMaker = QAccessibleInterface* (*)(QWidget* widget);

// From now on, every widget whose class is className (its Q_OBJECT name) is
// heard through make(widget).
void registerAccessible(const char* className, AccessibleMaker make);

// For a widget that hands the focus to a part of it (its focus proxy): heard
// as a plain container that never says it has the focus itself, since the
// part that holds it says so.
QAccessibleInterface* makeFocusPassingAccessible(QWidget* widget);
