#include <cstdio>

#include "UnitMain.h"
#include "application.h"
#include "command_line.h"
#include "headless_run.h"
#include "ini_file.h"
#include "ini_report.h"
#include "program_files.h"
#include "program_settings.h"

namespace {

void printError(const QString& line) {
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

// The application object sees only the program's name: the options are the run's.
int runHeadless(char* programName, const CommandLine& options) {
  selectHeadlessPlatform();
  int argc = 1;
  char* argv[] = {programName, nullptr};
  TervaloApplication app(argc, argv);
  // The window puts the INI file's problems into its message list; here they go to standard
  // error too, and without a file that names the server the run does not start at all.
  const IniReport ini = checkIniFile(IniFile(programFilePath(GetProgramDir(), kIniFileName)));
  if (ini.builtInHost) {
    printError(QStringLiteral("%1: %2; ein Lauf ohne Fenster startet nur mit einer INI-Datei, "
                              "die Host= nennt, damit er nicht die eingebaute Adresse %3 anspricht")
                   .arg(QLatin1StringView(kProgramName), ini.builtInHostBecause, kDefaultHost));
    return 2;
  }
  for (const QString& problem : ini.problems) printError(problem);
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
  if (options.headless) return runHeadless(argv[0], options);
  TervaloApplication app(argc, argv);
  TFrmMain FrmMain(GetProgramDir());
  // A failure in the creation sequence before showing leaves the window hidden; it shows now.
  FrmMain.showIfHidden();
  return app.exec();
}
