/*
 * Asks which endpoints a server offers and prints them as a table, one row for each. runEndpoints
 * gathers the whole answer first, then walks the servers: endpoints become rows, while a server
 * that could not be asked, or at which the INI chooses nothing, adds a note printed after the
 * table.
 */
#include "endpoints_command.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "opcua/com.h"
#include "text_table.h"

namespace {

QString utf8(const std::string& text) { return QString::fromStdString(text); }

QString joined(const std::vector<std::string>& parts, const char* separator) {
  QStringList list;
  for (const std::string& part : parts) list.append(utf8(part));
  return list.join(QLatin1StringView(separator));
}

// An empty policyName marks a policy without support here, so the server's own URI is shown
// instead, or just the suffix when the URI is absent.
QString policyColumn(const opcua::client::OfferedEndpoint& e) {
  if (e.policyName.empty()) {
    return utf8(e.endpoint.securityPolicyUri.value_or("") + " (nicht unterstützt)");
  }
  return utf8(e.policyName) + (e.deprecated ? QStringLiteral(" (veraltet)") : QString());
}

QString serverText(const opcua::client::OfferingServer& server) {
  return utf8(server.applicationName + " (" + server.applicationUri + ")");
}

}  // namespace

int runEndpoints(const QString& url, std::FILE* out, std::FILE* err) {
  std::vector<opcua::client::OfferingServer> servers;
  try {
    opcua::com::TEasyUAClient client;
    servers = client.Discover(url.toStdU16String());
  } catch (const std::exception& e) {
    std::fprintf(err, "%s\n", e.what());
    return 1;
  }
  const bool aligned = isTerminal(out);
  TextTable table({QStringLiteral("Gewählt"), QStringLiteral("Server"), QStringLiteral("URL"),
                   QStringLiteral("Modus"), QStringLiteral("Richtlinie"), QStringLiteral("Level"),
                   QStringLiteral("Anmeldung"), QStringLiteral("Zertifikat"),
                   QStringLiteral("SHA-1"), QStringLiteral("Gültigkeit"), QStringLiteral("PKI"),
                   QStringLiteral("INI-Zeilen"), QStringLiteral("Wahl der INI")});
  QStringList notes;
  for (const opcua::client::OfferingServer& server : servers) {
    // One server that failed does not end the command: it leaves a note and no rows, and the exit
    // code stays 0.
    if (!server.failure.empty()) {
      notes.append(QStringLiteral("Server %1 an %2 nicht befragt: %3")
                       .arg(serverText(server), utf8(server.url), utf8(server.failure)));
      continue;
    }
    // No continue here, unlike above: the server answered, so its endpoints are listed even though
    // the INI selects none of them.
    if (!server.noChoice.empty()) {
      notes.append(QStringLiteral("Die INI wählt an %1 keinen Endpunkt: %2")
                       .arg(utf8(server.url), utf8(server.noChoice)));
    }
    for (const opcua::client::OfferedEndpoint& e : server.endpoints) {
      table.add({e.chosen ? QStringLiteral("*") : QString(), serverText(server),
                 utf8(e.endpoint.endpointUrl.value_or("")), utf8(e.mode), policyColumn(e),
                 QString::number(e.endpoint.securityLevel), joined(e.userTokens, ", "),
                 utf8(e.certificateSubject), utf8(e.certificateThumbprint),
                 utf8(e.certificateValidity), utf8(e.certificateVerdict), joined(e.iniLines, " "),
                 utf8(e.verdict)});
    }
  }
  table.print(out, aligned);
  for (const QString& note : notes) {
    // Piped output keeps table rows only, so the notes then go to err.
    std::fprintf(aligned ? out : err, "%s\n", note.toUtf8().constData());
  }
  return 0;
}
