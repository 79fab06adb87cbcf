/*
 * Keeps a table from class name to maker, which one factory installed in Qt consults whenever Qt
 * needs a widget's accessible interface.
 */
#include "platform/widgets/Accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <QWidget>

#include <map>

namespace {

std::map<QString, AccessibleMaker>& makers()
{
    static std::map<QString, AccessibleMaker> registered;
    return registered;
}

QAccessibleInterface* ourAccessible(const QString& className, QObject* object)
{
    const auto it = makers().find(className);
    // Null lets Qt go on to its other factories and then the superclass's name.
    if (it == makers().end() || !object || !object->isWidgetType())
        return nullptr;
    return it->second(static_cast<QWidget*>(object));
}

} // namespace

void registerAccessible(const char* className, AccessibleMaker make)
{
    // Tested before the insertion below, which ends the emptiness that triggers the install.
    if (makers().empty())
        QAccessible::installFactory(ourAccessible);
    makers()[QString::fromLatin1(className)] = make;
}

namespace {

class FocusPassingAccessible : public QAccessibleWidget {
public:
    explicit FocusPassingAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Client) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // QWidget::hasFocus follows the focus proxy, so the base state would report focus here
        // too.
        s.focused = false;
        return s;
    }
};

} // namespace

QAccessibleInterface* makeFocusPassingAccessible(QWidget* widget)
{
    return new FocusPassingAccessible(widget);
}
