#include <cstdio>

#include "UnitMain.h"
#include "application.h"
#include "command_line.h"
#include "headless_run.h"
#include "program_files.h"
#include "program_settings.h"

namespace {

// The application object sees only the program's name: the options are the run's.
int runHeadless(char* programName, const CommandLine& options) {
  selectHeadlessPlatform();
  int argc = 1;
  char* argv[] = {programName, nullptr};
  TervaloApplication app(argc, argv);
  HeadlessRun run(options, GetProgramDir(), [trace = options.trace](const QString& programDir) {
    return std::make_unique<TFrmMain>(programDir, trace);
  });
  return run.exec();
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine options;
  try {
    options = parseCommandLine(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s: %s\n\n%s", kProgramName, e.what(), usageText().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (options.headless) return runHeadless(argv[0], options);
  TervaloApplication app(argc, argv);
  TFrmMain FrmMain(GetProgramDir());
  // A failure in the creation sequence before showing leaves the window hidden; it shows now.
  FrmMain.showIfHidden();
  return app.exec();
}
