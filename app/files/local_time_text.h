#pragma once

#include <chrono>
#include <cstddef>

// Writes when as local time to the millisecond, "2026-12-17T09:14:05.123" with separator 'T',
// to out (NUL-terminated, cut to size) and returns the characters it took (23). The C library's
// local time: a line costs no time-zone object and no allocation.
int writeLocalTimeText(char* out, std::size_t size, std::chrono::system_clock::time_point when,
                       char separator);
