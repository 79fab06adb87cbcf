#pragma once
#include <QPointer>
#include <QString>

#include <vector>

#include "platform/widgets/Dialogs.h"

class QMessageBox;

// Real modal message boxes with the application title as caption.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QString title = QStringLiteral("Nalvero")) : title_(std::move(title)) {}
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& message) override;
    void EndBoxes() override;

private:
    void run(const std::string& text, int icon);

    QString title_;
    std::vector<QPointer<QMessageBox>> open_; // innermost last
    bool ended_ = false;
};
