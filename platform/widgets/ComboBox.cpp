/*
 * Makes assistive tools see the combo box through an interface of its own: the constructor
 * registers a factory for it, and each query reads the live widget, leaving the rest to
 * QAccessibleWidget.
 */
#include "platform/widgets/ComboBox.h"

#include "platform/widgets/Accessible.h"

#include <QAccessibleWidget>
#include <QLineEdit>

namespace {

class AccessibleComboBox : public QAccessibleWidget {
public:
    explicit AccessibleComboBox(QWidget* w) : QAccessibleWidget(w, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        // lineEdit() is null unless the box is editable, so that is tested first.
        if (t == QAccessible::Value)
            return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
        return QAccessibleWidget::text(t); // the name, from the label
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = box()->isEditable();
        return s;
    }
    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        // Opening the list is handled here; the other names listed by actionNames() come from the
        // base class and go back to it.
        if (action == showMenuAction())
            box()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

} // namespace

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent)
{
    registerAccessible("TComboBox", [](QWidget* w) -> QAccessibleInterface* { return new AccessibleComboBox(w); });
}
