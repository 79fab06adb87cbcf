#pragma once
#include <QString>

#include "platform/Dialogs.h"

class QWidget;

// Real modal message boxes with the application title as caption.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QString title = QStringLiteral("Nalvero")) : title_(std::move(title)) {}
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& message) override;

private:
    QString title_;
};
