#include "platform/tray/NotifyIcon.h"

#include "platform/tray/TrayHost.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cstring>

namespace {

QString tipText(const char (&szTip)[64])
{
    return QString::fromUtf8(szTip, static_cast<qsizetype>(::strnlen(szTip, sizeof szTip)));
}


// Whether Qt made its icons StatusNotifierItems, which it decides once in a
// process: on a session bus, unless it docked one into an XEmbed tray, where
// each icon is a window of its own.
bool servedOverDBus()
{
    if (!QDBusConnection::sessionBus().isConnected())
        return false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::none_of(windows.begin(), windows.end(), [](const QWidget* w) {
        return std::strcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0;
    });
}

} // namespace

SystemTrayArea::SystemTrayArea(QObject* parent) : QObject(parent)
{
    TrayArrival& arrival = TrayArrival::instance();
    connect(&arrival, &TrayArrival::settledNow, this, &SystemTrayArea::showWaiting);
    connect(&arrival, &TrayArrival::watcherChanged, this, &SystemTrayArea::registerAnew);
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

// Qt's XEmbed icon widget (made and remade as tray hosts come and go) pairs
// presses of a button into a double click by their time alone, and makes a
// double click of the right or middle button into nothing. A second press
// after the menu of the first has closed within that time, the keyboard
// having picked its item, was so lost: the menu did not open. That press
// goes to the icon as the press it is.
bool SystemTrayArea::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonDblClick || !watched->isWidgetType()
        || !watched->inherits("QSystemTrayIconSys"))
        return false;
    const auto* click = static_cast<QMouseEvent*>(event);
    if (click->button() != Qt::RightButton && click->button() != Qt::MiddleButton)
        return false;
    QMouseEvent press(QEvent::MouseButtonPress, click->position(), click->scenePosition(), click->globalPosition(),
                      click->button(), click->buttons(), click->modifiers(), click->pointingDevice());
    press.setTimestamp(click->timestamp());
    QCoreApplication::sendEvent(watched, &press);
    return true;
}

SystemTrayArea::~SystemTrayArea()
{
    for (auto& [key, entry] : icons_)
        delete entry.icon;
}

bool SystemTrayArea::Shell_NotifyIcon(uint32_t action, const NotifyIconData& data)
{
    if (data.cbSize != sizeof(NotifyIconData))
        return false;
    const Key key{data.hWnd, data.uID};
    const auto found = icons_.find(key);
    switch (action) {
    case NIM_ADD: {
        if (found != icons_.end())
            return false;
        Entry& entry = icons_[key];
        apply(entry, data);
        if (TrayArrival::instance().settled())
            show(key, entry);
        return true;
    }
    case NIM_MODIFY:
        if (found == icons_.end())
            return false;
        apply(found->second, data);
        return true;
    case NIM_DELETE:
        if (found == icons_.end())
            return false;
        remove(found->second);
        icons_.erase(found);
        return true;
    default:
        return false;
    }
}

void SystemTrayArea::ShareMenu(HWND hWnd, UINT uID, QMenu* menu)
{
    const Key key{hWnd, uID};
    menus_[key] = menu;
    const auto found = icons_.find(key);
    if (found != icons_.end() && found->second.icon != nullptr && overDBus_)
        found->second.icon->setContextMenu(menu);
}

void SystemTrayArea::apply(Entry& entry, const NotifyIconData& data)
{
    if (data.uFlags & NIF_MESSAGE) {
        entry.callbackMessage = data.uCallbackMessage;
        entry.hasMessage = true;
    }
    if (data.uFlags & NIF_ICON) {
        entry.image = IconFromHandle(data.hIcon);
        if (entry.icon != nullptr)
            entry.icon->setIcon(entry.image);
    }
    if (data.uFlags & NIF_TIP) {
        entry.tip = tipText(data.szTip);
        if (entry.icon != nullptr)
            entry.icon->setToolTip(entry.tip);
    }
}

void SystemTrayArea::show(const Key& key, Entry& entry)
{
    entry.icon = new QSystemTrayIcon(this);
    connect(entry.icon, &QSystemTrayIcon::activated, this,
            [this, key](QSystemTrayIcon::ActivationReason reason) { activated(key, reason); });
    entry.icon->setIcon(entry.image);
    if (!entry.tip.isEmpty())
        entry.icon->setToolTip(entry.tip);
    // Handed over before the icon shows, so that the item registers with its
    // menu; taken back at once when the icon went to an XEmbed tray.
    const auto menu = menus_.find(key);
    if (menu != menus_.end() && !menu->second.isNull())
        entry.icon->setContextMenu(menu->second);
    entry.icon->show();
    overDBus_ = servedOverDBus();
    if (!overDBus_)
        entry.icon->setContextMenu(nullptr);
}

void SystemTrayArea::remove(Entry& entry)
{
    if (entry.icon == nullptr)
        return;
    entry.icon->hide();
    delete entry.icon;
    entry.icon = nullptr;
}

// A tray came: the icons added while there was none show now.
void SystemTrayArea::showWaiting()
{
    for (auto& [key, entry] : icons_) {
        if (entry.icon == nullptr)
            show(key, entry);
    }
}

// Another StatusNotifierWatcher took the name over: Qt registers its items
// again only with a watcher that comes after a gap, so each icon is made
// again. An XEmbed icon stays.
void SystemTrayArea::registerAnew()
{
    if (!overDBus_)
        return;
    for (auto& [key, entry] : icons_) {
        remove(entry);
        show(key, entry);
    }
}

void SystemTrayArea::activated(const Key& key, int reason)
{
    // Qt reports a double click as a press (Trigger) and then the double
    // click in place of the second press, as the shell does.
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        report(key, {WM_LBUTTONDOWN, WM_LBUTTONUP});
        break;
    case QSystemTrayIcon::DoubleClick:
        report(key, {WM_LBUTTONDBLCLK, WM_LBUTTONUP});
        break;
    case QSystemTrayIcon::Context:
        report(key, {WM_RBUTTONDOWN, WM_RBUTTONUP});
        break;
    case QSystemTrayIcon::MiddleClick:
        report(key, {WM_MBUTTONDOWN, WM_MBUTTONUP});
        break;
    default:
        break;
    }
}

void SystemTrayArea::report(const Key& key, std::initializer_list<LPARAM> mouseMessages)
{
    const auto found = icons_.find(key);
    if (found == icons_.end() || !found->second.hasMessage)
        return;
    for (const LPARAM message : mouseMessages)
        PostMessage(key.first, found->second.callbackMessage, key.second, message);
}

NotificationArea& systemNotificationArea()
{
    // A child of the application object, so its icons go before the
    // application does.
    static QPointer<SystemTrayArea> area;
    if (area.isNull())
        area = new SystemTrayArea(QCoreApplication::instance());
    return *area;
}
