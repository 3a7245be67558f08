/*
 * Turns the outcome of reading the INI file into lines for the user, from the coarsest problem to
 * the finest. A file that cannot be read or lacks the section ends the check with one line, as no
 * keys are left to judge. Otherwise each key found is looked up and its value judged; then come
 * the problems no single value shows, a password without a user and a missing host. Falling back
 * to the built-in host is also flagged apart from the lines, so a caller need not search the text.
 */
#include "ini_report.h"

#include "ini_file.h"
#include "ini_keys.h"
#include "program_settings.h"
#include "security_settings.h"

namespace {

QString builtInValues() {
  return QStringLiteral("es gelten die eingebauten Werte Host=%1, Port=%2, Server_Endpunkt=%3")
      .arg(kDefaultHost, kDefaultPort, kDefaultServerEndpunkt);
}

// Longer values are shown cut, so that a message stays one line to read.
constexpr qsizetype kShownLength = 80;

// A value as a message shows it: quoted, or not at all for a secret.
QString shown(const QString& key, const QString& value, bool secret) {
  if (secret) return key + QStringLiteral(" (Wert nicht gezeigt)");
  // A value of 100 characters is shown as its first 80 and an ellipsis; one of exactly 80 stays
  // whole.
  const QString text =
      value.size() > kShownLength ? value.first(kShownLength) + QStringLiteral("…") : value;
  // Both texts go into one arg call, so a value that itself holds %1 is shown as it is and not
  // filled in.
  return QStringLiteral("%1=\"%2\"").arg(key, text);
}

// A name that may hold a password, though it is not ours: its value is not shown either.
bool mayBeSecret(const QString& name, const IniKey* nearest) {
  // A slip such as Pasword holds none of the parts below, so only its nearness to the secret key
  // can hide the value.
  if (nearest != nullptr && nearest->secret) return true;
  // Matched anywhere in the name: wort catches Kennwort, but Antwort too, which costs no more than
  // a less telling message.
  for (const char* part : {"pass", "wort", "pwd", "secret", "geheim"}) {
    if (name.contains(QLatin1StringView(part), Qt::CaseInsensitive)) return true;
  }
  return false;
}

QString unknownKey(const IniFile& ini, const QString& name) {
  const QString value = ini.readString(kIniSection, name, QString());
  const IniKey* nearest = nearestIniKey(name);
  QString line = QStringLiteral("unbekannter Schlüssel ") +
                 shown(name, value, mayBeSecret(name, nearest)) + QStringLiteral(" in [") +
                 kIniSection + u']';
  if (nearest == nullptr) return line + QStringLiteral(", er wird übergangen");
  line += QStringLiteral(", meinten Sie %1? Er wird übergangen").arg(nearest->name);
  // When the right key is in the file as well, its own value counts, so no built-in value is
  // named.
  if (!ini.contains(kIniSection, nearest->name) && !nearest->builtIn.isEmpty()) {
    line +=
        QStringLiteral("; für %1 gilt der eingebaute Wert %2").arg(nearest->name, nearest->builtIn);
  }
  return line;
}

}  // namespace

IniReport checkIniFile(const IniFile& ini) {
  IniReport report;
  const QString file = QStringLiteral("INI-Datei ") + ini.path();
  // For the cases that leave nothing of the file to use: the callers return at once, and the line
  // names all three built-in values.
  const auto builtIn = [&](const QString& why) {
    report.problems.append(file + why + QStringLiteral("; ") + builtInValues());
    report.builtInHost = true;
    report.builtInHostBecause = file + why;
  };
  switch (ini.reading()) {
    case IniFile::Reading::Missing:
      builtIn(QStringLiteral(" fehlt"));
      return report;
    case IniFile::Reading::Folder:
      builtIn(QStringLiteral(" ist ein Ordner, keine Datei"));
      return report;
    case IniFile::Reading::Unreadable:
      builtIn(QStringLiteral(" ist nicht lesbar (%1)").arg(ini.readError()));
      return report;
    case IniFile::Reading::Read:
      break;
  }
  if (!ini.hasSection(kIniSection)) {
    builtIn(QStringLiteral(": kein Abschnitt [%1]").arg(kIniSection));
    return report;
  }
  const QString at = file + QStringLiteral(": ");
  const QList<QString> names = ini.keysOf(kIniSection);
  for (const QString& name : names) {
    const IniKey* key = findIniKey(name);
    if (key == nullptr) {
      report.problems.append(at + unknownKey(ini, name));
      continue;
    }
    const QString value = ini.readString(kIniSection, name, QString());
    const QString problem = key->problem(value);
    if (problem.isEmpty()) continue;
    report.problems.append(at + QStringLiteral("ungültiger Wert ") +
                           shown(key->name, value, key->secret) + QStringLiteral(" (") + problem +
                           QStringLiteral("); ") + key->consequence);
  }
  const bool password = !ini.readString(kIniSection, kPasswortKey, QString()).isEmpty();
  const bool user = !ini.readString(kIniSection, kBenutzerKey, QString()).isEmpty();
  if (password && !user) {
    report.problems.append(at + QStringLiteral("%1 ohne %2=; angemeldet wird anonym, das Passwort "
                                               "bleibt ungenutzt")
                                    .arg(shown(kPasswortKey, QString(), true), kBenutzerKey));
  }
  // The file's other keys still count here, so the line names the host alone as built in.
  if (!ini.contains(kIniSection, kHostKey)) {
    const QString why = QStringLiteral(": kein Schlüssel %1= in [%2]").arg(kHostKey, kIniSection);
    report.problems.append(file + why +
                           QStringLiteral("; es gilt der eingebaute Wert %1").arg(kDefaultHost));
    report.builtInHost = true;
    report.builtInHostBecause = file + why;
  }
  return report;
}
