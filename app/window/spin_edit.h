#pragma once

#include <QAbstractSpinBox>

// A numeric field that keeps whatever is typed: its value is the text read as a decimal integer,
// or the minimum for a text that is not one. Leaving the field puts an out-of-range value to the
// nearer bound and leaves a non-integer text as typed; the arrows step by the increment.
class TSpinEdit : public QAbstractSpinBox {
  Q_OBJECT

 public:
  TSpinEdit(int minValue, int maxValue, int increment, QWidget* parent = nullptr);

  int value() const;
  void setValue(int value);
  QString text() const;
  void setText(const QString& text);

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;

 protected:
  StepEnabled stepEnabled() const override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int checkValue(int value) const;

  int min_;
  int max_;
  int increment_;
};
