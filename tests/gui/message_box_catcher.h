#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>

// Answers every message box that comes up while it lives, recording title and text, so that no
// test is ever left waiting on a modal box.
class MessageBoxCatcher {
 public:
  MessageBoxCatcher();
  ~MessageBoxCatcher();

  QStringList texts;
  QStringList titles;

 private:
  QTimer poll_;
};
