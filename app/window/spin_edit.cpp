/*
 * The text in the line edit holds the current value: value() parses it anew at each call and
 * setValue() writes it back clamped. Typing is not refused; the range is enforced on stepping, in
 * setValue() and when the focus leaves.
 */
#include "spin_edit.h"

#include <QLineEdit>
#include <algorithm>

TSpinEdit::TSpinEdit(int minValue, int maxValue, int increment, QWidget* parent)
    : QAbstractSpinBox(parent), min_(minValue), max_(maxValue), increment_(increment) {
  setValue(minValue);
}

int TSpinEdit::value() const {
  bool ok = false;
  const int v = text().toInt(&ok, 10);
  return ok ? v : min_;
}

void TSpinEdit::setValue(int value) { setText(QString::number(checkValue(value))); }

QString TSpinEdit::text() const { return lineEdit()->text(); }

void TSpinEdit::setText(const QString& text) { lineEdit()->setText(text); }

void TSpinEdit::stepBy(int steps) {
  // In 64 bits, since the sum could overflow an int. With a maximum of 100 and an increment of 10,
  // one step from 95 gives 105, then 100.
  const long long next =
      static_cast<long long>(value()) + static_cast<long long>(steps) * increment_;
  setValue(static_cast<int>(std::clamp<long long>(next, min_, max_)));
}

QValidator::State TSpinEdit::validate(QString&, int&) const { return QValidator::Acceptable; }

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
  return StepUpEnabled | StepDownEnabled;
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  QAbstractSpinBox::focusOutEvent(event);
  // For a text that is no integer value() gives min_, which needs no clamping, so the text stays.
  if (checkValue(value()) != value()) setValue(value());
}

int TSpinEdit::checkValue(int value) const { return std::clamp(value, min_, max_); }
