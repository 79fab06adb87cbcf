#include "platform/widgets/SpinEdit.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QBoxLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QToolButton>

#include "platform/text/IntegerText.h"
#include "platform/widgets/Accessible.h"

namespace {

// QLineEdit can hold at most this many characters; it stands for "no limit".
constexpr int unlimitedLength = 32767;

bool isControlText(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            return false;
    }
    return true;
}

bool isNumberText(const QString& text)
{
    const QString separator = QLocale().decimalPoint();
    if (text == separator)
        return true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || u == '+' || u == '-'))
            return false;
    }
    return true;
}

QToolButton* arrowButton(Qt::ArrowType arrow, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    // The arrows never hold the focus, so using them does not leave the field.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAccessibleName(arrow == Qt::UpArrow ? QStringLiteral("W górę") : QStringLiteral("W dół"));
    button->setFixedWidth(16);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    return button;
}

// The field's text box, which holds the focus for it: to a screen reader
// it is the spin button itself, with the field's name, reading and range,
// and its text.
class TSpinText : public QLineEdit {
    Q_OBJECT

public:
    explicit TSpinText(TSpinEdit* field);
    TSpinEdit* field() const { return static_cast<TSpinEdit*>(parentWidget()); }
};

class AccessibleSpinText : public QAccessibleWidget,
                           public QAccessibleValueInterface,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit AccessibleSpinText(QWidget* w) : QAccessibleWidget(w, QAccessible::SpinBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return edit()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !edit()->isReadOnly();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        switch (t) {
        case QAccessible::ValueInterface:
            return static_cast<QAccessibleValueInterface*>(this);
        case QAccessible::TextInterface:
            return static_cast<QAccessibleTextInterface*>(this);
        case QAccessible::EditableTextInterface:
            return static_cast<QAccessibleEditableTextInterface*>(this);
        default:
            return QAccessibleWidget::interface_cast(t);
        }
    }

    // QAccessibleValueInterface: the text's reading; none while it reads as
    // no number (an empty field, a lone "-").
    QVariant currentValue() const override
    {
        int32_t value = 0;
        if (!TryStrToInt(edit()->text().toStdString(), value))
            return {};
        return value;
    }
    void setCurrentValue(const QVariant& value) override { edit()->field()->setValue(value.toLongLong()); }
    QVariant maximumValue() const override { return edit()->field()->MaxValue(); }
    QVariant minimumValue() const override { return edit()->field()->MinValue(); }
    QVariant minimumStepSize() const override { return edit()->field()->Increment(); }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && edit()->hasSelectedText()) {
            *startOffset = edit()->selectionStart();
            *endOffset = edit()->selectionEnd();
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override { edit()->deselect(); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        edit()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override
    {
        return edit()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(edit()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint& point) const override
    {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int, int endIndex) override { edit()->setCursorPosition(endIndex); }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

    // QAccessibleEditableTextInterface: the text set as a whole, as the
    // program sets it, cut to the field's length.
    void deleteText(int startOffset, int endOffset) override
    {
        edit()->setText(edit()->text().remove(startOffset, endOffset - startOffset));
    }
    void insertText(int offset, const QString& text) override { edit()->setText(edit()->text().insert(offset, text)); }
    void replaceText(int startOffset, int endOffset, const QString& text) override
    {
        edit()->setText(edit()->text().replace(startOffset, endOffset - startOffset, text));
    }

private:
    TSpinText* edit() const { return static_cast<TSpinText*>(widget()); }
};

TSpinText::TSpinText(TSpinEdit* field) : QLineEdit(field)
{
    registerAccessible("TSpinText", [](QWidget* w) -> QAccessibleInterface* { return new AccessibleSpinText(w); });
}

} // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QWidget(parent), beep([] { QApplication::beep(); })
{
    registerAccessible("TSpinEdit", makeFocusPassingAccessible);
    up_ = arrowButton(Qt::UpArrow, this);
    up_->setObjectName(QStringLiteral("up"));
    down_ = arrowButton(Qt::DownArrow, this);
    down_->setObjectName(QStringLiteral("down"));

    auto* arrows = new QVBoxLayout;
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    arrows->addWidget(up_);
    arrows->addWidget(down_);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addLayout(arrows);

    // A click on an arrow, which takes no focus itself, focuses the field:
    // a field that had the focus is left (and its rules run) before the step.
    setFocusPolicy(Qt::StrongFocus);

    connect(up_, &QToolButton::clicked, this, &TSpinEdit::stepUp);
    connect(down_, &QToolButton::clicked, this, &TSpinEdit::stepDown);
}

TSpinEdit::~TSpinEdit()
{
    // The text box outlives this part of the object and may still lose the
    // focus while it goes; no rule may run then.
    if (edit_ != nullptr)
        edit_->removeEventFilter(this);
}

// A text box lays its text out as soon as it exists, which loads the fonts
// and the text shaper: it is made when the field is first shown or used (a
// window that starts in the tray needs neither), and until then the field
// keeps the text itself, by the same rules.
QLineEdit* TSpinEdit::lineEdit()
{
    if (edit_ != nullptr)
        return edit_;
    edit_ = new TSpinText(this);
    edit_->setMaxLength(maxLength_ > 0 ? maxLength_ : unlimitedLength);
    edit_->setText(text_);
    text_.clear();
    // Keys reach the filter one by one; an input method would commit text
    // past it, and dropped text would be a second unfiltered way in.
    edit_->setAttribute(Qt::WA_InputMethodEnabled, false);
    edit_->setAcceptDrops(false);
    edit_->installEventFilter(this);
    layout_->insertWidget(0, edit_);
    // Into the focus order just after the field, where a text box made with
    // it would stand, and the field's place kept. Qt moves a widget only to
    // one that takes the focus: the up arrow lends itself as the anchor.
    up_->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(this, up_);
    QWidget::setTabOrder(up_, edit_);
    up_->setFocusPolicy(Qt::NoFocus);
    const bool focused = hasFocus();
    setFocusProxy(edit_);
    // The reading follows the text before anyone hears of the change.
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        value_ = readText(text);
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent event(edit_, value_);
            QAccessible::updateAccessibility(&event);
        }
    });
    connect(edit_, &QLineEdit::textChanged, this, &TSpinEdit::changed);
    if (isVisible()) {
        // Shown already: in its place before anything is drawn.
        edit_->show();
        layout_->activate();
    }
    if (focused)
        edit_->setFocus();
    return edit_;
}

bool TSpinEdit::event(QEvent* event)
{
    if (event->type() == QEvent::Show && edit_ == nullptr)
        lineEdit();
    return QWidget::event(event);
}

void TSpinEdit::focusInEvent(QFocusEvent* event)
{
    lineEdit()->setFocus(event->reason());
}

void TSpinEdit::setMaxLength(int length)
{
    maxLength_ = length > 0 ? length : 0;
    const int limit = maxLength_ > 0 ? maxLength_ : unlimitedLength;
    if (edit_ != nullptr)
        edit_->setMaxLength(limit);
    else
        keepText(text_.left(limit));
}

void TSpinEdit::keepText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    value_ = readText(text_);
    emit changed();
}

int32_t TSpinEdit::readText(const QString& text)
{
    int32_t value = 0;
    if (!TryStrToInt(text.toStdString(), value))
        return 0;
    return value;
}

void TSpinEdit::setValue(int64_t v)
{
    const int64_t limited = v < minValue_ ? minValue_ : (v > maxValue_ ? maxValue_ : v);
    setText(QString::number(limited));
}

QString TSpinEdit::text() const
{
    return edit_ != nullptr ? edit_->text() : text_;
}

void TSpinEdit::setText(const QString& text)
{
    if (edit_ != nullptr)
        edit_->setText(text);
    else
        keepText(text.left(maxLength_ > 0 ? maxLength_ : unlimitedLength));
}

void TSpinEdit::applyLimit()
{
    int32_t value = 0;
    if (!TryStrToInt(text().toStdString(), value))
        return;
    if (value < minValue_ || value > maxValue_)
        setValue(value);
}

void TSpinEdit::stepUp()
{
    setValue(int64_t{Value()} + increment_);
}

void TSpinEdit::stepDown()
{
    setValue(int64_t{Value()} - increment_);
}

bool TSpinEdit::filterKey(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        stepUp();
        return true;
    case Qt::Key_Down:
        stepDown();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        beep();
        return true;
    default:
        break;
    }
    // Ctrl and Ctrl+Shift combinations are shortcuts (paste, copy, cut,
    // select all, undo) and never insert a character.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    // Keys without a character (cursor keys, Home, End, Delete, Shift alone)
    // and control characters (Backspace, Tab, Escape) go through.
    const QString text = event->text();
    if (isControlText(text) || isNumberText(text))
        return false;
    beep();
    return true;
}

void TSpinEdit::left()
{
    QPointer<TSpinEdit> self(this);
    emit exited();
    if (self)
        applyLimit();
}

bool TSpinEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != edit_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        if (filterKey(static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        return false;
    case QEvent::FocusOut: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // A popup menu or another window (a message box, another program)
        // takes the focus only for a while; the field stays the window's
        // focused control and is not left.
        if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
            return false;
        // The text box finishes its own focus-out before the rules change
        // its text.
        static_cast<QObject*>(edit_)->event(event);
        left();
        return true;
    }
    default:
        return false;
    }
}

void TSpinEdit::keyPressEvent(QKeyEvent* event)
{
    // Keys sent to the field itself rather than to its text box get the same
    // treatment. The text box's handler is called directly so that a key it
    // ignores travels on to the window, not back here.
    if (filterKey(event)) {
        event->accept();
        return;
    }
    static_cast<QObject*>(lineEdit())->event(event);
}

#include "SpinEdit.moc"
