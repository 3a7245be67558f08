/*
 * Turns the arguments into a CommandLine in two stages. The loop takes options in any order, reads
 * their values and refuses repeats and unknown names; the checks after it decide which options may
 * stand together. Both stages refuse by throwing UsageError, so a CommandLine that is returned has
 * passed all of them.
 */
#include "command_line.h"

#include <charconv>
#include <string_view>

#include "program_files.h"

const std::string& usageText() {
  // Built at the first call and kept, so the returned reference stays valid for later callers.
  static const std::string text =
      std::string("Aufruf: ") + kProgramName + "\n       " + kProgramName +
      " --headless --seconds N [--interval MS] [--no-write] [--trace]\n"
      "                         [--subscribe]\n       " +
      kProgramName + " --endpoints\n       " + kProgramName +
      " --browse [NODE] [--depth N]\n       " + kProgramName +
      " --help | -h\n"
      "\n"
      "Ohne Argumente zeigt das Programm sein Fenster.\n"
      "--headless      dieselbe Arbeit ohne Fenster (keine Anzeige nötig): lesen, schreiben,\n"
      "                am Ende beide Log-Dateien wie \"Beenden\", dazu " +
      kPictureFileName.toStdString() +
      "\n"
      "--seconds N     Laufzeit in Sekunden, 1 bis 2000000\n"
      "--interval MS   Lese-Intervall in ms, 10 bis 2000 (sonst 1000)\n"
      "--no-write      ohne \"TimerWrite aktiv\"\n"
      "--trace         jeden Verbindungsschritt in " +
      kTraceFileName.toStdString() +
      " schreiben\n"
      "                (wie Protokoll=1)\n"
      "--subscribe     den gelesenen Knoten auch abonnieren (wie Abonnement=1)\n"
      "--help, -h      diese Hilfe\n"
      "SIGINT oder SIGTERM beenden den Lauf wie \"Beenden\".\n"
      "--endpoints     die Endpunkte des Servers der INI-Datei und was die INI wählt\n"
      "--browse NODE   die Knoten unter NODE (sonst Objects, i=85) mit Typ, Zugriff, Wert\n"
      "--depth N       so viele Ebenen tief, 1 bis 100 (sonst 1)\n"
      "Exit-Code: 0 kein Tick fehlgeschlagen, 1 ein Tick fehlgeschlagen (mit Abonnement auch:\n"
      "           eine Änderung verloren oder verpasst, das Abonnement stumm), 2 falscher Aufruf,\n"
      "           3 Log-Dateien nicht geschrieben; --endpoints und --browse: 0 gelungen,\n"
      "           1 Server nicht erreicht oder abgelehnt, 2 falscher Aufruf\n";
  return text;
}

namespace {

int numberArgument(std::string_view option, const char* text, int low, int high) {
  const std::string_view s(text);
  int value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be the number: "10s" stops before the s, and "+5", " 5" and an empty text
  // do not parse at all. A number too big for int sets error, so value is compared with the range
  // only after a good parse.
  if (error != std::errc() || end != s.data() + s.size() || value < low || value > high) {
    throw UsageError(std::string(option) + " erwartet eine ganze Zahl von " + std::to_string(low) +
                     " bis " + std::to_string(high) + ", nicht \"" + std::string(s) + "\"");
  }
  return value;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  // Help counts only on its own; beside other arguments it reaches the loop, which knows no such
  // option and refuses it.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    line.help = true;
    return line;
  }
  // These remember that an option was given where its value cannot tell: "--interval 1000" leaves
  // intervalMs at its default, yet must be refused with --browse.
  bool seconds = false;
  bool interval = false;
  bool noWrite = false;
  bool depth = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    // Advances i past the value, so the loop does not read it as an option. It takes whatever
    // follows: in "--seconds --trace" the value is "--trace", which numberArgument then refuses.
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw UsageError(std::string(arg) + " ohne Wert");
      return argv[++i];
    };
    // For a plain switch the flag passed in is the result field itself, so one call both sets it
    // and catches a repeat.
    const auto once = [&](bool& seen) {
      if (seen) throw UsageError(std::string(arg) + " doppelt angegeben");
      seen = true;
    };
    if (arg == "--headless") {
      once(line.headless);
    } else if (arg == "--seconds") {
      once(seconds);
      line.seconds = numberArgument(arg, value(), 1, kMaxSeconds);
    } else if (arg == "--interval") {
      once(interval);
      line.intervalMs = numberArgument(arg, value(), 10, 2000);
    } else if (arg == "--no-write") {
      once(noWrite);
      line.write = false;
    } else if (arg == "--trace") {
      once(line.trace);
    } else if (arg == "--subscribe") {
      once(line.subscribe);
    } else if (arg == "--endpoints") {
      once(line.endpoints);
    } else if (arg == "--browse") {
      once(line.browse);
      // NODE is optional, so the next argument is taken only if it does not start with "--".
      // "--browse i=85 --depth 2" sets browseNode to "i=85"; "--browse --depth 2" leaves it empty.
      if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--")) {
        line.browseNode = argv[++i];
      }
    } else if (arg == "--depth") {
      once(depth);
      line.depth = numberArgument(arg, value(), 1, kMaxBrowseDepth);
    } else {
      throw UsageError("unbekanntes Argument \"" + std::string(arg) + "\"");
    }
  }
  if (line.endpoints || line.browse) {
    // The bools add up as 0 or 1, so a sum above 1 means that at least two modes were asked for.
    if (line.endpoints + line.browse + line.headless > 1) {
      throw UsageError("--headless, --endpoints und --browse schließen einander aus");
    }
    if (depth && !line.browse) throw UsageError("--depth gilt nur mit --browse");
    if (seconds || interval || noWrite || line.trace || line.subscribe) {
      throw UsageError(
          "--seconds, --interval, --no-write, --trace und --subscribe gelten nur mit --headless");
    }
    return line;
  }
  if (depth) throw UsageError("--depth gilt nur mit --browse");
  // From here on neither --endpoints nor --browse was given, so without --headless the only valid
  // call is one with no arguments, which opens the window.
  if (!line.headless && argc > 1) throw UsageError("Optionen gelten nur mit --headless");
  if (line.headless && !seconds) throw UsageError("--headless braucht --seconds N");
  return line;
}
