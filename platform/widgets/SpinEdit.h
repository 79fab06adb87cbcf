#pragma once
// A number field with text semantics: a one-line text box with up and down
// arrows whose value is whatever its current text converts to. Unlike
// QSpinBox it holds any text (an empty one, a lone "-", a number past the
// maximum) until the field is left, and the program reads that text as it is.
#include <QWidget>

#include <cstdint>
#include <functional>

class QFocusEvent;
class QHBoxLayout;
class QKeyEvent;
class QLineEdit;
class QToolButton;

class TSpinEdit : public QWidget {
    Q_OBJECT

public:
    explicit TSpinEdit(QWidget* parent = nullptr);
    ~TSpinEdit() override;

    // The readers carry the names of the Windows number field's properties,
    // as the window's design reads them; the setters are ours.
    int32_t MinValue() const { return minValue_; }
    int32_t MaxValue() const { return maxValue_; }
    int32_t Increment() const { return increment_; }
    void setMinValue(int32_t v) { minValue_ = v; }
    void setMaxValue(int32_t v) { maxValue_ = v; }
    void setIncrement(int32_t v) { increment_ = v; }

    // Characters the user can type or paste; 0 is no limit. Text set by the
    // program is cut to it as well.
    int MaxLength() const { return maxLength_; }
    void setMaxLength(int length);

    // The current text converted, 0 when it does not convert; not limited.
    // Converted whenever the text changes, so reading it costs nothing.
    int32_t Value() const { return value_; }
    // A value from the program: moved into MinValue..MaxValue, then shown in
    // decimal.
    void setValue(int64_t v);

    // The raw text.
    QString text() const;
    void setText(const QString& text);

    // The rule for leaving the field: a text that converts to a value outside
    // MinValue..MaxValue becomes the nearest bound; any other text stays.
    // Runs on its own when the field is left, after exited().
    void applyLimit();

    // One step up or down from the current reading, as the arrows do.
    void stepUp();
    void stepDown();

    // The text box, made on first use.
    QLineEdit* lineEdit();
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

    // Sounded for a refused key; tests replace it to count refusals.
    std::function<void()> beep;

signals:
    // The input focus went from this field to another control of the window.
    // A popup menu or another window taking the focus is not leaving.
    void exited();
    // The text changed, by the user or by the program.
    void changed();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // True when the key was handled here (stepped or refused) and must not
    // reach the text box.
    bool filterKey(QKeyEvent* event);
    void left();
    void keepText(const QString& text);
    static int32_t readText(const QString& text);

    QLineEdit* edit_ = nullptr; // made on first use
    QString text_;              // the text until then
    QHBoxLayout* layout_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    int32_t minValue_ = 0;
    int32_t maxValue_ = 65535;
    int32_t increment_ = 10;
    int maxLength_ = 0;
    int32_t value_ = 0; // the text's reading
};
