#include <QCoreApplication>
#include <cstdio>

#include "UnitMain.h"
#include "application.h"
#include "browse_command.h"
#include "command_line.h"
#include "command_settings.h"
#include "endpoints_command.h"
#include "headless_run.h"
#include "ini_file.h"
#include "ini_report.h"
#include "program_files.h"
#include "program_settings.h"

namespace {

void printError(const QString& line) {
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

// The window puts the INI file's problems into its message list; a run without a window prints
// them on standard error, and without a file that names the server it does not start at all, so
// that it never talks to the built-in address.
bool iniNamesTheServer() {
  const IniReport ini = checkIniFile(IniFile(programFilePath(GetProgramDir(), kIniFileName)));
  if (ini.builtInHost) {
    printError(QStringLiteral("%1: %2; ein Lauf ohne Fenster startet nur mit einer INI-Datei, "
                              "die Host= nennt, damit er nicht die eingebaute Adresse %3 anspricht")
                   .arg(QLatin1StringView(kProgramName), ini.builtInHostBecause, kDefaultHost));
    return false;
  }
  for (const QString& problem : ini.problems) printError(problem);
  return true;
}

// The application object sees only the program's name: the options are the run's.
int runHeadless(char* programName, const CommandLine& options) {
  selectHeadlessPlatform();
  int argc = 1;
  char* argv[] = {programName, nullptr};
  TervaloApplication app(argc, argv);
  if (!iniNamesTheServer()) return 2;
  HeadlessRun run(options, GetProgramDir(), [options](const QString& programDir) {
    return std::make_unique<TFrmMain>(programDir, options.trace, options.subscribe);
  });
  return run.exec();
}

// --endpoints and --browse need no window; the application object only tells the program's
// folder, where the INI file and the pki folder lie.
int runCommand(char* programName, const CommandLine& options) {
  int argc = 1;
  char* argv[] = {programName, nullptr};
  QCoreApplication app(argc, argv);
  if (!iniNamesTheServer()) return 2;
  const QString url = prepareCommandSettings(GetProgramDir());
  if (options.endpoints) return runEndpoints(url, stdout, stderr);
  return runBrowse(url, options.browseNode, options.depth, stdout, stderr);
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
  if (options.endpoints || options.browse) return runCommand(argv[0], options);
  if (options.headless) return runHeadless(argv[0], options);
  TervaloApplication app(argc, argv);
  TFrmMain FrmMain(GetProgramDir());
  // A failure in the creation sequence before showing leaves the window hidden; it shows now.
  FrmMain.showIfHidden();
  return app.exec();
}
