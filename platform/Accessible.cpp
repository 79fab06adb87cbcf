/*
 * Maps class names to makers, which one Qt accessibility factory looks up when Qt asks for an
 * interface.
 */
#include "platform/Accessible.h"

#include <QAccessible>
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
    // The widget check is what makes the downcast below valid.
    if (it == makers().end() || !object || !object->isWidgetType())
        return nullptr;
    return it->second(static_cast<QWidget*>(object));
}

} // namespace

void registerAccessible(const char* className, AccessibleMaker make)
{
    // Tested before the insertion below, so only the first registration installs the factory.
    if (makers().empty())
        QAccessible::installFactory(ourAccessible);
    makers()[QString::fromLatin1(className)] = make;
}
