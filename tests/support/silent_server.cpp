/*
 * Accepts connections on loopback and then says nothing, with one background thread doing all the
 * accepting. The constructor listens, makes a pipe and starts that thread last, since its loop
 * polls both the listener and the pipe. The destructor writes one byte to the pipe, which ends the
 * loop, and joins the thread before the descriptors it uses are closed.
 */
#include "silent_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

SilentServer::SilentServer() : listener_(bindLoopback(0)), port_(boundPort(listener_.get())) {
  if (::listen(listener_.get(), 16) != 0) {
    throw std::runtime_error(std::string("listen() on the silent server failed: ") +
                             std::strerror(errno));
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe2() for the silent server failed: ") +
                             std::strerror(errno));
  }
  wakeRead_ = UniqueFd(fds[0]);
  wakeWrite_ = UniqueFd(fds[1]);
  thread_ = std::thread([this] { acceptLoop(); });
}

SilentServer::~SilentServer() {
  const char stop = 1;
  [[maybe_unused]] auto written = ::write(wakeWrite_.get(), &stop, 1);
  thread_.join();
}

std::string SilentServer::url(const std::string& path) const {
  return "opc.tcp://127.0.0.1:" + std::to_string(port_) + path;
}

void SilentServer::acceptLoop() {
  for (;;) {
    pollfd watched[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (watched[1].revents != 0) {
      return;
    }
    if ((watched[0].revents & POLLIN) != 0) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // Kept open and unread; only this thread touches the vector, while the counter is atomic
        // because other threads read it.
        connections_.emplace_back(fd);
        ++accepted_;
      }
    }
  }
}

}  // namespace testsupport
