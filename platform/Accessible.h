#pragma once
// The accessible interface that screen readers hear a class of our own
// widgets by, in place of Qt's generic one.
class QAccessibleInterface;
class QWidget;

using AccessibleMaker = QAccessibleInterface* (*)(QWidget* widget);

// From now on, every widget whose class is className (its Q_OBJECT name) is
// heard through make(widget).
void registerAccessible(const char* className, AccessibleMaker make);
