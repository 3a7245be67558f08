#pragma once

#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// The free space of the folder the spools are in, looked at when the program starts and every
// kIntervalMs: below kLow a line for the message list says how long the run can go on at the
// rate the space went down since the look before, and again below kVeryLow; each once.
class DiskWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // The bytes free for this program at the folder, or none when that cannot be known.
  using FreeSpace = std::function<std::optional<std::uint64_t>()>;

  DiskWatch(const QString& dir, std::function<void(const QString&)> report);
  // With the free space from elsewhere than the file system, for tests.
  DiskWatch(QString dir, std::function<void(const QString&)> report, FreeSpace freeSpace);
  // Looks now and then every kIntervalMs.
  void start();
  void check(Clock::time_point now);

  static constexpr std::uint64_t kLow = 1'000'000'000;
  static constexpr std::uint64_t kVeryLow = 200'000'000;
  static constexpr int kIntervalMs = 60'000;

 private:
  QString dir_;
  std::function<void(const QString&)> report_;
  FreeSpace freeSpace_;
  QTimer timer_;
  std::optional<std::uint64_t> lastFree_;
  Clock::time_point lastLook_;
  bool warnedLow_ = false;
  bool warnedVeryLow_ = false;
};

// "2 h 05 min", "12 min", "unter 1 min".
QString durationText(std::chrono::seconds duration);
