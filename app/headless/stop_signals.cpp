/*
 * Carries a signal out of the handler into the event loop through a pipe shared file-wide, so one
 * object at a time can use it. The pipe exists before the handlers are installed. The destructor
 * resets them before it closes the pipe.
 */
#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int signal) {
  const auto byte = static_cast<unsigned char>(signal);
  // write() may change errno, which the interrupted code may still have to read.
  const int saved = errno;
  [[maybe_unused]] const auto written = ::write(pipeFds[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::function<void(const char*)> onStop) : onStop_(std::move(onStop)) {
  // Non-blocking, so a full pipe cannot stall the handler.
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("Pipe für SIGINT und SIGTERM nicht angelegt");
  }
  notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    unsigned char byte = 0;
    if (::read(pipeFds[0], &byte, 1) != 1) return;
    onStop_(byte == SIGINT ? "SIGINT" : "SIGTERM");
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

StopSignals::~StopSignals() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  delete notifier_;
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  pipeFds[0] = pipeFds[1] = -1;
}
