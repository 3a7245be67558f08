// The read tick's cost with and without the read-time panel, at the 10 ms interval and with a
// pane of LINES lines: each tick is the tick's own work (the counter and the seven result lines;
// with the panel also the tick's DT to the panel and its row to the tick record) and the event
// processing that follows it (the pane's repaint; with the panel also the panel's coalesced
// repaint and the record's flush when they fall due). Ticks follow every 10 ms, so the panel
// repaints as often as in the program; the two sides run in alternating blocks so the noise of a
// shared machine falls on both. A block's mean tick cost includes the rare repaints, which a
// median of single ticks would hide; the ratio is of the medians of the block means, so a block
// that a load spike hit does not decide it.
//   panel_benchmark [TICKS [LINES]]
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "UnitMain.h"
#include "application.h"
#include "figures.h"
#include "memo.h"
#include "platform.h"
#include "read_time_panel.h"
#include "tick_record.h"
#include "window_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kInterval = std::chrono::milliseconds(10);
constexpr int kBlocks = 40;
constexpr int kLinesPerTick = 7;

double mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

void fill(TFrmMain& window, int lines) {
  window.Memo1->clear();
  for (int i = 1; window.Memo1->lineCount() + kLinesPerTick <= lines; ++i) {
    bench::tick(window);
    if (i % 1000 == 0) processPendingEvents();
  }
  processPendingEvents();
}

// Lets the timers a block left due fire before the other side's block starts.
void settle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * ReadTimePanel::kRepaintIntervalMs));
  processPendingEvents();
}

}  // namespace

int main(int argc, char** argv) {
  bench::offscreenUnlessNamed();
  const int ticks = argc > 1 ? std::clamp(std::atoi(argv[1]), kBlocks, 1'000'000) : 2000;
  const int lines =
      argc > 2 ? std::clamp(std::atoi(argv[2]), kLinesPerTick, 100'000'000) : 1'000'000;
  TervaloApplication app(argc, argv);
  try {
    const QTemporaryDir withoutDir;
    const QTemporaryDir withDir;
    if (!withoutDir.isValid() || !withDir.isValid())
      throw std::runtime_error("no temporary directory");
    bench::writeLoopbackIni(withoutDir.path());
    bench::writeLoopbackIni(withDir.path());
    TFrmMain without(withoutDir.path());
    TFrmMain with(withDir.path());
    bench::setReadResult(without);
    bench::setReadResult(with);
    fill(without, lines);
    fill(with, lines);
    with.tickRecord->start();

    std::vector<double> withoutUs, withUs, noteUs, withoutBlocks, withBlocks;
    const int perBlock = ticks / kBlocks;
    for (int block = 0; block < 2 * kBlocks; ++block) {
      const bool panel = block % 2 == 1;
      TFrmMain& window = panel ? with : without;
      auto due = Clock::now();
      for (int i = 0; i < perBlock; ++i) {
        std::this_thread::sleep_until(due);
        due += kInterval;
        const double us = bench::microsOf([&] {
          bench::tick(window);
          if (panel) noteUs.push_back(bench::microsOf([&] { window.noteReadTick(nullptr); }));
          processPendingEvents();
        });
        (panel ? withUs : withoutUs).push_back(us);
      }
      const std::vector<double>& all = panel ? withUs : withoutUs;
      (panel ? withBlocks : withoutBlocks)
          .push_back(mean(std::vector<double>(all.end() - perBlock, all.end())));
      settle();
    }
    std::vector<double> paintUs;
    for (int i = 0; i < 20; ++i) {
      paintUs.push_back(bench::microsOf([&] { with.ReadTimePanel1->repaint(); }));
    }
    // The same cost estimated from its parts: the note every tick, a repaint every
    // kRepaintIntervalMs.
    const double ticksPerRepaint = ReadTimePanel::kRepaintIntervalMs / 10.0;
    const double estimated =
        bench::median(withoutUs) + bench::median(noteUs) + bench::median(paintUs) / ticksPerRepaint;

    bench::printFigure("pane_lines", static_cast<double>(with.Memo1->lineCount()), "lines");
    bench::printFigure("panel_reads_counted",
                       static_cast<double>(with.ReadTimePanel1->statistics().reads()), "ticks");
    bench::printFigure("tick_without_panel_mean_us", mean(withoutUs), "us");
    bench::printFigure("tick_with_panel_mean_us", mean(withUs), "us");
    bench::printFigure("tick_without_panel_median_us", bench::median(withoutUs), "us");
    bench::printFigure("tick_with_panel_median_us", bench::median(withUs), "us");
    bench::printFigure("panel_note_median_us", bench::median(noteUs), "us");
    bench::printFigure("panel_repaint_median_us", bench::median(paintUs), "us");
    // The same ratio between two halves of the side without the panel: how far noise alone moves
    // it on this machine now.
    std::vector<double> evenBlocks, oddBlocks;
    for (std::size_t i = 0; i < withoutBlocks.size(); ++i) {
      (i % 2 == 0 ? evenBlocks : oddBlocks).push_back(withoutBlocks[i]);
    }
    bench::printFigure("panel_noise",
                       100 * (bench::median(evenBlocks) / bench::median(oddBlocks) - 1), "%");
    bench::printFigure("panel_estimated_extra", 100 * (estimated / bench::median(withoutUs) - 1),
                       "%");
    const bool holds = bench::printRatio("panel_tick_ratio", bench::median(withBlocks),
                                         bench::median(withoutBlocks), 1.05);
    return holds ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "panel_benchmark failed: %s\n", e.what());
    return 1;
  }
}
