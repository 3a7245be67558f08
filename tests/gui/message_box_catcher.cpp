/*
 * While a modal box runs its own event loop, the 10 ms poll still fires there, records the box and
 * clicks Ok, ending the wait.
 */
#include "message_box_catcher.h"

#include <QAbstractButton>
#include <QApplication>

MessageBoxCatcher::MessageBoxCatcher() {
  poll_.setInterval(10);
  QObject::connect(&poll_, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    texts << box->text();
    titles << box->windowTitle();
    box->button(QMessageBox::Ok)->click();
  });
  poll_.start();
}

MessageBoxCatcher::~MessageBoxCatcher() { poll_.stop(); }
