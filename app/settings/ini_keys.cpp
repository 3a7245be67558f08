/*
 * Holds the table of known INI keys and the checks behind it. Each row joins a key name to a
 * checker, which answers with an empty string for an acceptable value and otherwise with a German
 * phrase naming the problem, and adds a text on what a bad value leads to and a default. iniKeys
 * exposes the whole table, findIniKey looks up a name in it, and nearestIniKey proposes the
 * closest entry for a misspelt name by edit distance.
 */
#include "ini_keys.h"

#include <QList>
#include <algorithm>
#include <vector>

#include "node_settings.h"
#include "program_settings.h"
#include "security_settings.h"
#include "subscription_settings.h"
#include "trace_settings.h"

namespace {

// The dot is let through for addresses whose last part is written in IPv4 form.
bool isHexDigitOrDot(QChar c) {
  return c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u'.';
}

// An IPv6 literal's form (RFC 4291, 2.2), with an optional zone after '%'; whether its groups
// add up is left to the component.
bool looksLikeIpv6(QStringView text) {
  const qsizetype zone = text.indexOf(u'%');
  const QStringView address = zone < 0 ? text : text.first(zone);
  // A percent sign with nothing after it is refused; what the zone consists of is not checked.
  if (zone >= 0 && zone + 1 == text.size()) return false;
  if (address.count(u':') < 2 || address.count(u':') > 7 || address.contains(u":::")) {
    return false;
  }
  // A double colon stands for a run of zero groups of unstated length, so with two of them the
  // lengths could not be told apart.
  if (address.count(u"::") > 1) return false;
  return std::all_of(address.begin(), address.end(),
                     [](QChar c) { return c == u':' || isHexDigitOrDot(c); });
}

QString hostProblem(const QString& value) {
  const QString host = trimControl(value);
  if (host.isEmpty()) return QStringLiteral("leer");
  // Must come before the colon checks: the scheme's colon is often the only one in a URL, which
  // would then be reported as a misplaced port.
  if (host.contains(QStringLiteral("://"))) {
    return QStringLiteral(
        "eine URL; Host= nimmt nur den Rechnernamen oder die Adresse, Port und Endpunkt gehören "
        "in Port= und Server_Endpunkt=");
  }
  if (host.startsWith(u'[')) {
    if (!host.endsWith(u']') || !looksLikeIpv6(QStringView(host).sliced(1, host.size() - 2))) {
      return QStringLiteral("in eckigen Klammern keine IPv6-Adresse");
    }
    return {};
  }
  // Exactly one colon points to name:port. An IPv6 literal has at least two and goes on to the
  // next check.
  if (host.count(u':') == 1) {
    return QStringLiteral("mit Doppelpunkt; ein Port gehört in Port=");
  }
  if (host.contains(u':')) {
    return looksLikeIpv6(host) ? QString() : QStringLiteral("keine gültige IPv6-Adresse");
  }
  // isLetterOrNumber is not limited to ASCII, so names with umlauts pass.
  const bool nameOrAddress = std::all_of(host.begin(), host.end(), [](QChar c) {
    return c.isLetterOrNumber() || c == u'-' || c == u'.' || c == u'_';
  });
  return nameOrAddress ? QString() : QStringLiteral("kein Rechnername und keine Adresse");
}

QString portProblem(const QString& value) {
  const QString port = trimControl(value);
  if (port.isEmpty()) return QStringLiteral("leer");
  bool number = false;
  const int n = port.toInt(&number);
  // toInt alone would accept a sign, as in "+4840". For a number too large for int it reports
  // failure through the flag, which the condition below tests as well.
  const bool digits =
      std::all_of(port.begin(), port.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  if (!digits || !number || n < 1 || n > 65535) {
    return QStringLiteral("keine Zahl von 1 bis 65535");
  }
  return {};
}

// Accepts everything, so that a key without restrictions still has a checker to call in its row.
QString anyText(const QString&) { return {}; }

QString nodeIdProblem(const QString& value) {
  return value.isEmpty() ? QString() : nodeIdValueProblem(value);
}

// Compares without regard to letter case and lets an empty value pass. The problem text lists the
// allowed names, so it follows the list when that changes.
QString oneOf(const QString& value, const QList<QString>& allowed) {
  if (value.isEmpty()) return {};
  for (const QString& name : allowed) {
    if (value.compare(name, Qt::CaseInsensitive) == 0) return {};
  }
  return QStringLiteral("erlaubt: ") + allowed.join(QStringLiteral(", "));
}

QString sicherheitProblem(const QString& value) { return oneOf(value, kSicherheitValues); }

QString securityPolicyProblem(const QString& value) { return oneOf(value, kSecurityPolicyValues); }

// A key that switches something on with 1.
QString switchProblem(const QString& value) {
  if (value.isEmpty() || value == QStringLiteral("0") || value == QStringLiteral("1")) return {};
  return QStringLiteral("erlaubt: 1 (ein), 0 oder leer (aus)");
}

// Everything below U+0020 counts as a control character, a tab included.
QString textProblem(const QString& value) {
  const bool control =
      std::any_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < 32; });
  return control ? QStringLiteral("enthält Steuerzeichen") : QString();
}

const std::vector<IniKey>& keys() {
  const QString noConnection = QStringLiteral("so gelingt keine Verbindung");
  const QString noSecuredConnection =
      QStringLiteral("der Wert wird so verwendet, und jede Verbindung scheitert an ihm");
  // Built once, on the first call, and const from then on, so the pointers and the span handed out
  // below stay valid while the program runs.
  static const std::vector<IniKey> table = {
      {kHostKey, hostProblem, noConnection, kDefaultHost},
      {kPortKey, portProblem, noConnection, kDefaultPort},
      {kServerEndpunktKey, anyText, QString(), kDefaultServerEndpunkt},
      {kNodeIdKey, nodeIdProblem,
       QStringLiteral("der Text wird so verwendet, und jedes Lesen und Schreiben scheitert an "
                      "ihm"),
       QString()},
      {kProtokollKey, switchProblem, QStringLiteral("es wird kein Protokoll geschrieben"),
       QString()},
      {kAbonnementKey, switchProblem, QStringLiteral("es wird kein Abonnement angelegt"),
       QString()},
      {kAbonnementIntervallKey, subscriptionIntervalProblem,
       QStringLiteral("es gilt der eingebaute Wert %1 ms").arg(kDefaultSubscriptionIntervalMs),
       QString::number(kDefaultSubscriptionIntervalMs)},
      {kSicherheitKey, sicherheitProblem, noSecuredConnection, QString()},
      {kSecurityPolicyKey, securityPolicyProblem, noSecuredConnection, QString()},
      {kBenutzerKey, textProblem, noSecuredConnection, QString()},
      {kPasswortKey, textProblem, noSecuredConnection, QString(), true},
  };
  return table;
}

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbouring letters each count one.
qsizetype editDistance(const QString& a, const QString& b) {
  const qsizetype n = a.size();
  const qsizetype m = b.size();
  // d[i][j] is the distance between the first i letters of a and the first j of b. Row and column
  // 0 hold the cost of building a prefix from nothing, and the answer ends up in the last cell.
  std::vector<std::vector<qsizetype>> d(n + 1, std::vector<qsizetype>(m + 1));
  for (qsizetype i = 0; i <= n; ++i) d[i][0] = i;
  for (qsizetype j = 0; j <= m; ++j) d[0][j] = j;
  for (qsizetype i = 1; i <= n; ++i) {
    for (qsizetype j = 1; j <= m; ++j) {
      const qsizetype cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two neighbours in swapped order cost one step from the cell before both: "prot" to "port"
      // gives 1 here, where substitutions alone would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

}  // namespace

std::span<const IniKey> iniKeys() { return keys(); }

// The pointer refers to the table's own row, so the caller does not own it; null means that the
// name is unknown.
const IniKey* findIniKey(const QString& name) {
  for (const IniKey& key : keys()) {
    if (key.name.compare(name, Qt::CaseInsensitive) == 0) return &key;
  }
  return nullptr;
}

const IniKey* nearestIniKey(const QString& name) {
  const QString folded = name.toCaseFolded();
  const IniKey* nearest = nullptr;
  qsizetype best = 0;
  for (const IniKey& key : keys()) {
    const qsizetype distance = editDistance(folded, key.name.toCaseFolded());
    // The null test takes the first key whatever its distance. With a strict comparison after
    // that, the earlier row wins a tie.
    if (nearest == nullptr || distance < best) {
      nearest = &key;
      best = distance;
    }
  }
  // Short names allow one slip, longer ones two, so that a different word is not taken for one.
  const qsizetype allowed = name.size() <= 4 ? 1 : 2;
  // The closest key is still dropped when it is too far off: "Prot" has four letters and may
  // differ by one, which its swap to "Port" just meets.
  return best <= allowed ? nearest : nullptr;
}
