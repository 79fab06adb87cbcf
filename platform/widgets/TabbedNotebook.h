#pragma once
// A notebook of pages whose page change can be refused. Every way of choosing
// a page asks OnChange first, before anything changes: a click on its tab, its
// accelerator, the arrow keys or the wheel on the tab bar, Ctrl+Tab,
// Ctrl+Shift+Tab, Ctrl+PgDn and Ctrl+PgUp from anywhere in the window, and
// the program. A refused page is never shown, not even for a moment.
#include <QAccessible>
#include <QStringList>
#include <QWidget>

#include <functional>

class QStackedWidget;
class QTabBar;
class TTabBar;

// One page; screen readers hear it as a property page named by its caption.
// TTabSheet and TTabbedNotebook are the Windows controls' class names.
class TTabSheet : public QWidget {
    Q_OBJECT

public:
    explicit TTabSheet(const QString& caption, QWidget* parent = nullptr);
};

class TTabbedNotebook : public QWidget {
    Q_OBJECT

public:
    explicit TTabbedNotebook(QWidget* parent = nullptr);

    // A new page after the others; "&" in the caption marks its accelerator.
    TTabSheet* addPage(const QString& caption);
    int count() const;
    int currentIndex() const;
    TTabSheet* page(int index) const;
    QTabBar* tabBar() const;

    // The program's own choice, asked like any other; true when the page is
    // shown afterwards.
    bool setCurrentIndex(int index);

    // Before the shown page changes: the new page's index and a flag, true
    // on entry, that the handler clears to refuse the change. The event and
    // its arguments are named as the Windows notebook's, which the design's
    // handler (TabbedNotebook1Change) takes.
    std::function<void(int NewTab, bool& AllowChange)> OnChange;

    // Where the notebook's own news for screen readers go (the tab left
    // when the page changes, the focus on the tab shown): to Qt, which drops
    // them while none listens. Tests listen here.
    static inline void (*tellScreenReader)(QAccessibleEvent* event) = &QAccessible::updateAccessibility;

signals:
    // The page shown changed.
    void currentChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class TTabBar;
    enum class Route {
        Program,
        Pointer,    // a click or the wheel on the tab bar
        TabBarKeys, // the arrows on the focused tab bar, which keeps the focus
        WindowKeys, // accelerators and Ctrl+Tab and the like: the focus moves into the page
    };

    bool requestPage(int index, Route route);
    // The next page in a direction, wrapping round, skipping disabled tabs.
    void stepPage(int direction);
    void focusIntoPage();
    void tabBarChanged(int index);
    void placeTabs();
    void layoutParts();

    TTabBar* bar_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    int approved_ = -1; // the index the tab bar may move to without asking
    QStringList captions_;
    bool tabsPlaced_ = false;
};
