#include <cstdio>

#include "UnitMain.h"
#include "application.h"
#include "command_line.h"
#include "headless_run.h"
#include "program_settings.h"

int main(int argc, char** argv) {
  CommandLine options;
  try {
    options = parseCommandLine(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "TervaloOPCClient: %s\n\n%s", e.what(), kUsageText);
    return 2;
  }
  if (options.headless) return runHeadless(argv[0], options);
  TervaloApplication app(argc, argv);
  TFrmMain FrmMain(GetProgramDir());
  // A failure in the creation sequence before showing leaves the window hidden; it shows now.
  if (!FrmMain.isVisible()) FrmMain.show();
  return app.exec();
}
