/*
 * Thin wrappers over the monotonic clock, the thread's sleep, and Qt's event loop and message box.
 */
#include "platform.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <chrono>
#include <ctime>
#include <thread>

std::uint32_t tickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
  // The cut to 32 bits makes the count wrap; unsigned differences stay right across it: 5 -
  // 4294967290 gives 11.
  return static_cast<std::uint32_t>(ms);
}

void sleepMs(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void processPendingEvents() { QCoreApplication::processEvents(); }

void showMessage(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, parent);
  box.exec();
}
