/*
 * Subscribes to the X root window's child events and matches newly mapped windows by their
 * WM_NAME. Events queue on the connection from construction on, so a window mapped before
 * waitForMapped is called is still found. The caption is read once, when the map event is handled.
 */
#include "map_watch.h"

#include <poll.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

MapWatch::MapWatch() {
  connection_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection_)) {
    // The destructor doesn't run when the constructor throws, so the failed connection is released
    // here.
    xcb_disconnect(connection_);
    const char* display = std::getenv("DISPLAY");
    throw std::runtime_error(std::string("cannot connect to the X display ") +
                             (display ? display : "(DISPLAY unset)"));
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection_);
}

MapWatch::~MapWatch() { xcb_disconnect(connection_); }

std::string MapWatch::captionOf(xcb_window_t window) {
  // The length counts 4-byte units: 256 reads at most 1024 bytes.
  const auto cookie =
      xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
  if (!reply) return {};
  const auto* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(text, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

bool MapWatch::waitForMapped(const std::string& caption, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
  for (;;) {
    // Empty the queue before polling: waiting for a property reply may already have read events
    // off the socket, and poll would not report those.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
      // The mask drops the bit marking events sent by clients.
      if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
      const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
      if (captionOf(mapped->window) == caption) return true;
    }
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("X connection lost");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than 1 ms left truncates to 0 and ends the wait; a negative timeout would make poll
    // block indefinitely.
    if (left.count() <= 0) return false;
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}
