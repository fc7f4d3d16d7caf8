#pragma once

#include <QAbstractSpinBox>
#include <QObject>
#include <QString>

namespace campaign_desk::gui {

// A number option of the strategy tab: the text the user typed, read as a
// number only when the settings are used. Typed text is never refused or
// corrected, so a field can hold text that is not a number until it is read.
class OptionVariable : public QObject {
  Q_OBJECT

 public:
  // `decimals`: how set() writes a number (the decimals of the option's step,
  // more where the value has them).
  OptionVariable(double value, int decimals, QObject* parent = nullptr);

  const QString& text() const { return text_; }
  void set_text(const QString& text);
  void set(double value);
  // The text as a finite number; throws std::invalid_argument naming the
  // text when it is not one.
  double get() const;
  int decimals() const { return decimals_; }

 signals:
  void changed(const QString& text);

 private:
  QString text_;
  int decimals_;
};

// The range of a spin box: from, to, step.
struct SpinRange {
  double from = 0;
  double to = 0;
  double step = 1;
};

// The decimals a step needs (0.5 gives 1, 0.001 gives 3, 5 gives 0).
int decimals_of_step(double step);

// A spin box bound to an OptionVariable: it shows and edits the variable's
// text unrestricted; its arrows (and the Up/Down keys) move a readable value
// by the step, held to the range, and leave unreadable text alone.
class OptionSpinBox : public QAbstractSpinBox {
  Q_OBJECT

 public:
  OptionSpinBox(OptionVariable* variable, SpinRange range, QWidget* parent = nullptr);

  OptionVariable* variable() const { return variable_; }
  const SpinRange& range() const { return range_; }

  // Marks the field as holding text that is not a number: a border in the
  // error colour and `reason` as its tooltip, until its text reads as a
  // number again.
  void mark_unreadable(const QString& reason);
  bool marked_unreadable() const { return marked_; }

  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  void stepBy(int steps) override;

 protected:
  StepEnabled stepEnabled() const override;
  // The arrow buttons in the accent colour with white arrows, over the style's.
  void paintEvent(QPaintEvent* event) override;

 private:
  void set_marked(bool marked);

  OptionVariable* const variable_;
  const SpinRange range_;
  bool marked_ = false;
};

}  // namespace campaign_desk::gui
