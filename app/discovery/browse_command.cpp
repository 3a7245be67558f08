/*
 * Fetches a server's nodes below a start node and prints them as a table. runBrowse checks the
 * node text, collects the whole listing through the client, and only then fills a TextTable, so a
 * failed browse prints no partial table. Whether out is a terminal decides the indenting, the
 * column padding and the stream that gets printSummary's counts.
 */
#include "browse_command.h"

#include <stdexcept>

#include "opcua/com.h"
#include "text_format.h"
#include "text_table.h"

namespace {

QString utf8(const std::string& text) { return QString::fromStdString(text); }

// The value as the pane shows it; a value without a one-line text gives why, in brackets.
QString valueColumn(const opcua::com::BrowseLine& line) {
  if (!line.variable) return {};
  if (!line.valueFailure.empty()) return utf8("(" + line.valueFailure + ")");
  // One value that valueText cannot put on a line must not end the whole table, so its exception
  // stops here and becomes the cell's text.
  try {
    return valueText(line.value);
  } catch (const std::runtime_error& e) {
    return utf8(std::string("(") + e.what() + ")");
  }
}

void printSummary(std::FILE* to, const opcua::com::BrowseListing& listing) {
  std::fprintf(to, "%zu Knoten, %zu Anfragen an den Server\n", listing.lines.size(),
               listing.roundTrips);
  if (!listing.stoppedBelow.empty()) {
    std::fprintf(to, "Abgebrochen nach %zu Knoten: die Referenzen von %s und alles danach fehlen\n",
                 listing.nodeLimit, listing.stoppedBelow.c_str());
  }
}

}  // namespace

int runBrowse(const QString& url, const std::string& node, int depth, std::FILE* out,
              std::FILE* err) {
  const std::string start = node.empty() ? std::string("i=85") : node;
  const std::u16string startText = utf8(start).toStdU16String();
  // Checked before a client exists, so a mistyped node gives exit code 2 without any request to
  // the server.
  const std::u16string problem = opcua::com::nodeIdTextProblem(startText);
  if (!problem.empty()) {
    std::fprintf(err, "--browse: %s\n", QString::fromStdU16String(problem).toUtf8().constData());
    return 2;
  }
  opcua::com::BrowseListing listing;
  try {
    opcua::com::TEasyUAClient client;
    listing = client.Browse(url.toStdU16String(), startText, depth);
  } catch (const std::exception& e) {
    std::fprintf(err, "%s\n", e.what());
    return 1;
  }
  const bool aligned = isTerminal(out);
  TextTable table({QStringLiteral("Ebene"), QStringLiteral("Anzeigename"),
                   QStringLiteral("BrowseName"), QStringLiteral("Klasse"), QStringLiteral("NodeId"),
                   QStringLiteral("Datentyp"), QStringLiteral("Form"), QStringLiteral("Zugriff"),
                   QStringLiteral("Wert"), QStringLiteral("Für die INI / Hinweis")});
  for (const opcua::com::BrowseLine& line : listing.lines) {
    // On a terminal the tree shows by indenting; the level column stays for cut.
    const QString indent = aligned ? QString(2 * line.depth, QLatin1Char(' ')) : QString();
    // A note takes the place of the paste line in the last column. At depth 3 on a terminal the
    // display name gets 6 leading blanks.
    table.add({QString::number(line.depth), indent + utf8(line.displayName), utf8(line.browseName),
               utf8(line.nodeClass), utf8(line.nodeId), utf8(line.dataType), utf8(line.shape),
               utf8(line.access), valueColumn(line),
               utf8(line.note.empty() ? line.pasteLine : line.note)});
  }
  table.print(out, aligned);
  // Piped into a file, the table stays rows only: the summary goes to the other stream.
  printSummary(aligned ? out : err, listing);
  return 0;
}
