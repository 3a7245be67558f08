#pragma once

#include <chrono>

// The clock the "Nachlauf" is taken on: when a read started and returned, when a write was
// acknowledged. Steady, so that a change of the wall clock cannot bend a lag.
using LagClock = std::chrono::steady_clock;
