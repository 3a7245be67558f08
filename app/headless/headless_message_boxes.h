#pragma once

#include <QObject>

// Without a window nobody can answer a message box: while this object lives, every message box
// that comes up has its text written to standard error and is answered with OK at once, so the
// handler that showed it goes on as after a click.
class HeadlessMessageBoxes : public QObject {
 public:
  HeadlessMessageBoxes();
  ~HeadlessMessageBoxes() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
