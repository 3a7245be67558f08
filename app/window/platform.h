#pragma once

#include <QString>
#include <cstdint>

#include "program_files.h"

class QWidget;

// Milliseconds since system start, wrapping at 2^32.
std::uint32_t tickCount();

// Blocks the calling thread; the event loop does not run meanwhile.
void sleepMs(unsigned milliseconds);

// The show handler's pauses, one before the pane's first line and one at its end: part of the
// start's timing as the program has always had it, so the start-up benchmark counts them apart.
inline constexpr unsigned kShowPauseMs = 50;
inline constexpr unsigned kShowPauses = 2;

// Lets the event loop dispatch the events already queued, then returns.
void processPendingEvents();

// The application title: names the program and captions every message box.
inline const QString kApplicationTitle = QString::fromLatin1(kProgramName);

// The simple modal message box: the text, one OK button, titled with the application title.
// Waits until dismissed; the event loop, and so the timers, go on meanwhile.
void showMessage(QWidget* parent, const QString& text);
