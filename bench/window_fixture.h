#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

class TFrmMain;

// What the window benchmarks share: a loopback program directory, a read result as a successful
// read of the Int32 node leaves it, one read tick's own work, and a stopwatch.
namespace bench {

// Before the application object is made: the window benchmarks run offscreen unless
// QT_QPA_PLATFORM names another platform.
void offscreenUnlessNamed();

// A program directory whose INI aims at loopback, so nothing here can reach the default host:
// at port 1, where nothing answers, or at a server on 127.0.0.1:port, with further lines of
// section COMM (each ended by CR LF).
void writeLoopbackIni(const QString& dir);
void writeServerIni(const QString& dir, std::uint16_t port, const QByteArray& extraLines);

// What a successful read of the Int32 node leaves in the window.
void setReadResult(TFrmMain& window);

// Steps 11, 14 and 15 of a read tick: the counter and the seven result lines.
void tick(TFrmMain& window);

double microsOf(const std::function<void()>& work);

}  // namespace bench
