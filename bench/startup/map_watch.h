#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <string>

// Watches an X display for a top-level window with a given caption being mapped.
class MapWatch {
 public:
  // Connects to $DISPLAY and starts listening for windows mapped on the root window.
  MapWatch();
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  // Waits until a window captioned caption is mapped; false when the timeout passes first.
  bool waitForMapped(const std::string& caption, std::chrono::milliseconds timeout);

 private:
  std::string captionOf(xcb_window_t window);

  xcb_connection_t* connection_ = nullptr;
};
