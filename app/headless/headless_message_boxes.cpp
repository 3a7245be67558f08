/*
 * Watches the application's events for a message box being shown, prints its text and closes it
 * with OK.
 */
#include "headless_message_boxes.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <cstdio>

HeadlessMessageBoxes::HeadlessMessageBoxes() { qApp->installEventFilter(this); }

HeadlessMessageBoxes::~HeadlessMessageBoxes() { qApp->removeEventFilter(this); }

bool HeadlessMessageBoxes::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    if (auto* box = qobject_cast<QMessageBox*>(watched)) {
      std::fprintf(stderr, "Meldung: %s\n", box->text().toLocal8Bit().constData());
      std::fflush(stderr);
      // Queued because a modal box is shown before its own event loop starts; done must run inside
      // that loop to end it.
      QMetaObject::invokeMethod(
          box, [box] { box->done(QMessageBox::Ok); }, Qt::QueuedConnection);
    }
  }
  return false;
}
