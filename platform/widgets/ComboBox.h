#pragma once
// A drop-down list that screen readers hear by its label (its buddy, or its
// accessible name) and whose value is the text in its box. Qt's own combo box
// is named by its text on Linux.
#include <QComboBox>

// The Windows control's class name, as the design's CB_Ports is one.
class TComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TComboBox(QWidget* parent = nullptr);
};
