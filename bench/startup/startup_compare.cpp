// Start-up to the window shown: the program beside a bare Qt window of the same size, ROUNDS
// times each in turn, timed from spawning the process until its window is mapped on $DISPLAY
// (an X server of the caller's, Xvfb in scripts/bench). The program runs as a copy in a
// temporary directory whose INI aims at 127.0.0.1, at a port held refused: start-up talks to
// no server, and the copy must not aim at its default host. The show handler's two pauses are part
// of the program's start as it has always had it: they are printed as a figure of their own and
// taken off the program's time before it is judged against the bare window.
//   startup_compare [ROUNDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "figures.h"
#include "loopback_socket.h"
#include "map_watch.h"
#include "platform.h"

namespace {

namespace fs = std::filesystem;

const std::string kCaption = "TervaloOPCTest";
constexpr std::chrono::seconds kShowTimeout{20};

fs::path programCopy(const fs::path& dir, std::uint16_t port) {
  fs::create_directories(dir);
  const fs::path copy = dir / "TervaloOPCClient";
  fs::copy_file(TERVALO_PROGRAM, copy, fs::copy_options::overwrite_existing);
  std::ofstream ini(dir / "TervaloOPCClient.INI");
  ini << "[COMM]\r\nHost=127.0.0.1\r\nPort=" << port
      << "\r\nServer_Endpunkt=Tervalo_Vornex_OPC_Suite_Server_Configuration1\r\n";
  if (!ini.flush()) throw std::runtime_error("cannot write the INI in " + dir.string());
  return copy;
}

double millisToShown(MapWatch& watch, const fs::path& program, const fs::path& errors) {
  const auto start = std::chrono::steady_clock::now();
  testsupport::ChildProcess child({program.string()}, errors.string());
  if (!watch.waitForMapped(kCaption, kShowTimeout)) {
    throw std::runtime_error(program.string() + " showed no window within 20 s");
  }
  const double millis =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!child.signalAndWait(SIGTERM, std::chrono::seconds(3))) {
    child.signalAndWait(SIGKILL, std::chrono::seconds(3));
  }
  return millis;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 1000) : 10;
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const fs::path dir = fs::temp_directory_path() / ("tervalo-startup-" + std::to_string(getpid()));
  try {
    const testsupport::RefusedPort port;
    const fs::path program = programCopy(dir, port.port());
    const fs::path errors = dir / "stderr.txt";
    MapWatch watch;
    std::vector<double> ours, bare;
    for (int i = 0; i < rounds; ++i) {
      ours.push_back(millisToShown(watch, program, errors));
      bare.push_back(millisToShown(watch, TERVALO_BARE_WINDOW, errors));
    }
    fs::remove_all(dir);
    constexpr double pausesMs = kShowPauses * kShowPauseMs;
    const double shown = bench::median(ours);
    bench::printFigure("startup_rounds", rounds, "rounds");
    bench::printFigure("startup_program_ms", shown, "ms");
    bench::printFigure("startup_show_pauses_ms", pausesMs, "ms");
    bench::printFigure("startup_program_less_pauses_ms", shown - pausesMs, "ms");
    bench::printFigure("startup_bare_window_ms", bench::median(bare), "ms");
    return bench::printRatio("startup_ratio", shown - pausesMs, bench::median(bare), 1.5) ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "startup_compare failed: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
