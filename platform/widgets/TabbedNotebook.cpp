#include "platform/widgets/TabbedNotebook.h"

#include "platform/widgets/Accessible.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPointer>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

namespace {

// The caption as read out: the accelerator marks gone, "&&" kept as "&".
QString withoutAccelerator(const QString& caption)
{
    QString out;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        out += caption[i];
    }
    return out;
}

// The tab widget frame as the style draws it, the tabs on top.
QStyleOptionTabWidgetFrame frameOption(const QWidget* notebook, const QTabBar* bar)
{
    QStyleOptionTabWidgetFrame option;
    option.initFrom(notebook);
    option.lineWidth = notebook->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, notebook);
    option.shape = QTabBar::RoundedNorth;
    option.tabBarSize = bar->sizeHint();
    return option;
}

// +1 for the keys that ask for the next page, -1 for the previous one, 0 for
// any other key.
int pageStepDirection(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier && (event.key() == Qt::Key_Tab || event.key() == Qt::Key_PageDown))
        return 1;
    if (modifiers == Qt::ControlModifier && event.key() == Qt::Key_PageUp)
        return -1;
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier)
        && (event.key() == Qt::Key_Backtab || event.key() == Qt::Key_Tab))
        return -1;
    return 0;
}

} // namespace

TTabSheet::TTabSheet(const QString& caption, QWidget* parent) : QWidget(parent)
{
    registerAccessible("TTabSheet", [](QWidget* w) -> QAccessibleInterface* {
        return new QAccessibleWidget(w, QAccessible::PropertyPage);
    });
    setAccessibleName(withoutAccelerator(caption));
}

// The notebook's tab bar: each way it would change the page by itself asks
// the notebook instead.
class TTabBar : public QTabBar {
    Q_OBJECT

public:
    explicit TTabBar(TTabbedNotebook* notebook);

    // A screen reader's "press" on a tab: asked like a click.
    void choose(int index) { notebook_->requestPage(index, TTabbedNotebook::Route::Pointer); }

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        QTabBar::focusInEvent(event);
        // A screen reader follows the focus to the tab shown: told after Qt
        // has told it of the tab bar, which it does once this returns.
        QTimer::singleShot(0, this, [this] {
            if (!hasFocus() || currentIndex() < 0)
                return;
            QAccessibleEvent focus(this, QAccessible::Focus);
            focus.setChild(currentIndex());
            TTabbedNotebook::tellScreenReader(&focus);
        });
    }

    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Shortcut) {
            const auto* shortcut = static_cast<QShortcutEvent*>(event);
            for (int i = 0; i < count(); ++i) {
                if (isTabEnabled(i) && QKeySequence::mnemonic(tabText(i)) == shortcut->key()) {
                    notebook_->requestPage(i, TTabbedNotebook::Route::WindowKeys);
                    return true;
                }
            }
        }
        return QTabBar::event(event);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            QTabBar::mousePressEvent(event);
            return;
        }
        const int index = tabAt(event->position().toPoint());
        if (index >= 0 && isTabEnabled(index))
            notebook_->requestPage(index, TTabbedNotebook::Route::Pointer);
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The press chose, or was refused; the release never chooses again.
        if (event->button() == Qt::LeftButton)
            event->accept();
        else
            QTabBar::mouseReleaseEvent(event);
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // A double click comes after its second press, which was the attempt.
        event->accept();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const bool rightToLeft = isRightToLeft();
        int direction = 0;
        if (event->key() == Qt::Key_Left)
            direction = rightToLeft ? 1 : -1;
        else if (event->key() == Qt::Key_Right)
            direction = rightToLeft ? -1 : 1;
        if (direction == 0 || event->modifiers() != Qt::NoModifier) {
            QTabBar::keyPressEvent(event);
            return;
        }
        const int index = nextEnabled(direction);
        if (index >= 0)
            notebook_->requestPage(index, TTabbedNotebook::Route::TabBarKeys);
        event->accept();
    }

    void wheelEvent(QWheelEvent* event) override
    {
        const QPoint angle = event->angleDelta();
        const int delta = qAbs(angle.x()) > qAbs(angle.y()) ? angle.x() : angle.y();
        if (delta != 0) {
            const int index = nextEnabled(delta > 0 ? -1 : 1);
            if (index >= 0)
                notebook_->requestPage(index, TTabbedNotebook::Route::Pointer);
        }
        event->accept();
    }

private:
    // The next enabled tab in a direction, not wrapping round; -1 for none.
    int nextEnabled(int direction) const
    {
        for (int i = currentIndex() + direction; i >= 0 && i < count(); i += direction) {
            if (isTabEnabled(i) && isTabVisible(i))
                return i;
        }
        return -1;
    }

    TTabbedNotebook* notebook_;
};

namespace {

// One page tab: selected while its page is shown, focused only while the tab
// bar has the focus as well, so that one object of the window has it.
class AccessibleTab : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    AccessibleTab(TTabBar* bar, int index) : bar_(bar), index_(index) {}

    bool isValid() const override { return bar_ && index_ < bar_->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return bar_ ? bar_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(bar_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return withoutAccelerator(bar_->tabText(index_));
        if (t == QAccessible::Description)
            return bar_->tabToolTip(index_);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = bar_->isTabEnabled(index_);
        s.disabled = !bar_->isTabEnabled(index_) || !bar_->isEnabled();
        s.invisible = !bar_->isTabVisible(index_) || !bar_->isVisible();
        s.selected = index_ == bar_->currentIndex();
        s.focused = s.selected && bar_->hasFocus();
        return s;
    }
    QRect rect() const override
    {
        if (!isValid() || !bar_->isVisible())
            return {};
        const QRect r = bar_->tabRect(index_);
        return {bar_->mapToGlobal(r.topLeft()), r.size()};
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action == pressAction() && isValid())
            bar_->choose(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<TTabBar> bar_;
    int index_;
};

// The tab bar as a page tab list of one name; the page shown is its selected
// tab, and the tabs are its only children (its scroll buttons stay hidden).
class AccessibleTabBar : public QAccessibleWidget {
public:
    explicit AccessibleTabBar(QWidget* w) : QAccessibleWidget(w, QAccessible::PageTabList) {}
    ~AccessibleTabBar() override
    {
        for (const QAccessible::Id id : std::as_const(tabs_))
            QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.focused = false; // its tab shown has it
        return s;
    }
    int childCount() const override { return bar()->count(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= bar()->count())
            return nullptr;
        if (const auto it = tabs_.constFind(index); it != tabs_.cend())
            return QAccessible::accessibleInterface(*it);
        auto* tab = new AccessibleTab(bar(), index);
        tabs_.insert(index, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (auto it = tabs_.cbegin(); it != tabs_.cend(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const int index = bar()->tabAt(bar()->mapFromGlobal(QPoint(x, y)));
        return index >= 0 ? child(index) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        return bar()->hasFocus() ? child(bar()->currentIndex()) : nullptr;
    }

private:
    TTabBar* bar() const { return static_cast<TTabBar*>(widget()); }
    mutable QHash<int, QAccessible::Id> tabs_;
};

} // namespace

TTabBar::TTabBar(TTabbedNotebook* notebook) : QTabBar(notebook), notebook_(notebook)
{
    registerAccessible("TTabBar", [](QWidget* w) -> QAccessibleInterface* { return new AccessibleTabBar(w); });
    // One name whatever page is shown, so it never changes unannounced.
    setAccessibleName(QStringLiteral("Zakładki"));
    // Hidden as long as all tabs fit, but named in the window's language.
    if (auto* left = findChild<QToolButton*>(QStringLiteral("ScrollLeftButton")))
        left->setAccessibleName(QStringLiteral("Przewiń zakładki w lewo"));
    if (auto* right = findChild<QToolButton*>(QStringLiteral("ScrollRightButton")))
        right->setAccessibleName(QStringLiteral("Przewiń zakładki w prawo"));
}

TTabbedNotebook::TTabbedNotebook(QWidget* parent) : QWidget(parent)
{
    registerAccessible("TTabbedNotebook", makeFocusPassingAccessible);
    bar_ = new TTabBar(this);
    bar_->setDrawBase(false);
    bar_->setFocusPolicy(Qt::TabFocus);
    stack_ = new QStackedWidget(this);
    stack_->setLineWidth(0);
    connect(bar_, &QTabBar::currentChanged, this, &TTabbedNotebook::tabBarChanged);

    const auto shortcut = [this](std::initializer_list<QKeySequence> keys, int direction) {
        auto* s = new QShortcut(this);
        s->setKeys(keys);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this, direction] { stepPage(direction); });
    };
    shortcut({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, 1);
    shortcut({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
              QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
             -1);
    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(bar_);
    // The shortcuts act only while the window is the active one. A browser
    // opening the help page takes that from it while keys may still come to
    // it; such a key is a page change too, never a key for the control that
    // has the focus (a slider would take Ctrl+PgDn for a page of its own).
    QCoreApplication::instance()->installEventFilter(this);
}

bool TTabbedNotebook::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == window()) {
        const int direction = pageStepDirection(*static_cast<QKeyEvent*>(event));
        if (direction != 0) {
            if (isEnabled())
                stepPage(direction);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

TTabSheet* TTabbedNotebook::addPage(const QString& caption)
{
    auto* sheet = new TTabSheet(caption);
    stack_->addWidget(sheet);
    // The first page is shown from the start; adding pages asks nothing.
    if (stack_->count() == 1)
        approved_ = 0;
    captions_.push_back(caption);
    if (tabsPlaced_) {
        bar_->addTab(caption);
        layoutParts();
    }
    return sheet;
}

// A tab bar measures its captions as soon as it has them, which loads the
// fonts and the text shaper: the tabs go on the bar when the notebook is
// first shown or asked to change its page.
void TTabbedNotebook::placeTabs()
{
    if (tabsPlaced_)
        return;
    tabsPlaced_ = true;
    for (const QString& caption : captions_)
        bar_->addTab(caption);
    layoutParts();
}

int TTabbedNotebook::count() const
{
    return stack_->count();
}

int TTabbedNotebook::currentIndex() const
{
    return stack_->currentIndex();
}

TTabSheet* TTabbedNotebook::page(int index) const
{
    return static_cast<TTabSheet*>(stack_->widget(index));
}

QTabBar* TTabbedNotebook::tabBar() const
{
    return bar_;
}

bool TTabbedNotebook::setCurrentIndex(int index)
{
    return requestPage(index, Route::Program);
}

bool TTabbedNotebook::requestPage(int index, Route route)
{
    placeTabs();
    if (index < 0 || index >= count())
        return false;
    if (index == currentIndex()) {
        // Nothing to change; the page's letter still takes the focus into it.
        if (route == Route::WindowKeys)
            focusIntoPage();
        return false;
    }
    bool allow = true;
    if (OnChange)
        OnChange(index, allow);
    if (!allow)
        return false;
    approved_ = index;
    bar_->setCurrentIndex(index);
    if (route == Route::WindowKeys)
        focusIntoPage();
    return true;
}

void TTabbedNotebook::stepPage(int direction)
{
    placeTabs();
    const int n = count();
    for (int step = 1; step < n; ++step) {
        const int index = ((currentIndex() + direction * step) % n + n) % n;
        if (bar_->isTabEnabled(index) && bar_->isTabVisible(index)) {
            requestPage(index, Route::WindowKeys);
            return;
        }
    }
}

// The first control of the page in the window's focus order, as Tab would
// reach it from the tab bar.
void TTabbedNotebook::focusIntoPage()
{
    QWidget* sheet = stack_->currentWidget();
    QWidget* top = window();
    for (QWidget* w = bar_->nextInFocusChain(); w && w != bar_; w = w->nextInFocusChain()) {
        if (sheet->isAncestorOf(w) && w->isVisibleTo(top) && w->isEnabled() && !w->focusProxy()
            && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    bar_->setFocus(Qt::TabFocusReason);
}

// Every change of the tab bar ends here. One that came round the notebook
// (the tab bar's accessible "press" action calls the tab bar directly) is
// asked now, and a refused one is put back before anything is painted: the
// pages are the notebook's own, so the refused page is never shown.
void TTabbedNotebook::tabBarChanged(int index)
{
    if (index != approved_) {
        bool allow = index >= 0;
        if (allow && OnChange)
            OnChange(index, allow);
        if (!allow) {
            const QSignalBlocker blocker(bar_);
            bar_->setCurrentIndex(stack_->currentIndex());
            return;
        }
        approved_ = index;
    }
    const int previous = stack_->currentIndex();
    stack_->setCurrentIndex(index);
    update(); // the frame joins the new tab
    // The tab bar told of the newly selected tab; the one left is no longer.
    if (previous >= 0 && previous != index) {
        QAccessibleEvent deselected(bar_, QAccessible::Selection);
        deselected.setChild(previous);
        tellScreenReader(&deselected);
    }
    emit currentChanged(index);
}

void TTabbedNotebook::layoutParts()
{
    if (!tabsPlaced_)
        return; // nothing is laid out before the notebook is first shown
    const QStyleOptionTabWidgetFrame option = frameOption(this, bar_);
    const QRect barRect = style()->subElementRect(QStyle::SE_TabWidgetTabBar, &option, this);
    const QRect contents = style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
    bar_->setGeometry(barRect);
    stack_->setGeometry(contents);
    update();
}

void TTabbedNotebook::paintEvent(QPaintEvent*)
{
    QStyleOptionTabWidgetFrame option = frameOption(this, bar_);
    option.tabBarRect = bar_->geometry();
    QRect selected = bar_->tabRect(bar_->currentIndex());
    selected.translate(option.tabBarRect.topLeft());
    option.selectedTabRect = selected;
    option.rect = style()->subElementRect(QStyle::SE_TabWidgetTabPane, &option, this);
    QStylePainter painter(this);
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, option);
}

void TTabbedNotebook::showEvent(QShowEvent* event)
{
    placeTabs();
    QWidget::showEvent(event);
}

void TTabbedNotebook::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

void TTabbedNotebook::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        layoutParts();
}

#include "TabbedNotebook.moc"
