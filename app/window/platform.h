#pragma once

#include <QString>
#include <cstdint>

#include "program_files.h"

class QWidget;

// Milliseconds since system start, wrapping at 2^32.
std::uint32_t tickCount();

// Blocks the calling thread; the event loop does not run meanwhile.
void sleepMs(unsigned milliseconds);

// Lets the event loop dispatch the events already queued, then returns.
void processPendingEvents();

// The application title: names the program and captions every message box.
inline const QString kApplicationTitle = QString::fromLatin1(kProgramName);

// The simple modal message box: the text, one OK button, titled with the application title.
// Waits until dismissed; the event loop, and so the timers, go on meanwhile.
void showMessage(QWidget* parent, const QString& text);
