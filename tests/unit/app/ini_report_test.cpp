#include "ini_report.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include "ini_file.h"

namespace {

const QString kBuiltIn =
    "es gelten die eingebauten Werte Host=192.168.100.20, Port=4980, "
    "Server_Endpunkt=Tervalo_Vornex_OPC_Suite_Server_Configuration1";
const QString kNoConnection = "so gelingt keine Verbindung";
const QString kFailsAtConnect = "der Wert wird so verwendet, und jede Verbindung scheitert an ihm";

QByteArray utf16le(const QString& text) {
  QByteArray out("\xFF\xFE", 2);
  for (const QChar c : text) {
    out.append(static_cast<char>(c.unicode() & 0xFF));
    out.append(static_cast<char>(c.unicode() >> 8));
  }
  return out;
}

enum class Place { File, Missing, Folder };

struct ReportCase {
  const char* name;
  QByteArray content;
  // Each expected problem after "INI-Datei <path>".
  QStringList problems;
  bool builtInHost = false;
  Place place = Place::File;
};

IniReport reportOf(const QTemporaryDir& dir, const ReportCase& c, QString& path) {
  path = dir.filePath("TervaloOPCClient.INI");
  if (c.place == Place::Folder) {
    EXPECT_TRUE(QDir(dir.path()).mkdir("TervaloOPCClient.INI"));
  }
  if (c.place == Place::File) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.content);
  }
  return checkIniFile(IniFile(path));
}

const QByteArray kGood = "[COMM]\r\nHost=127.0.0.1\r\nPort=4840\r\n";

}  // namespace

TEST(IniReport, NamesEachProblemOnceWithFileKeyValueAndWhatIsUsed) {
  const ReportCase cases[] = {
      {"good file", kGood, {}},
      {"all keys valid",
       kGood +
           "Server_Endpunkt=Ep\r\nNodeId=ns=2;s=Kessel\r\nProtokoll=1\r\n"
           "Sicherheit=signandencrypt\r\nSecurityPolicy=Basic256Sha256\r\n"
           "Benutzer=operator\r\nPasswort=geheim\r\nAbonnement=1\r\nAbonnement_Intervall=250\r\n",
       {}},
      {"empty optional keys",
       kGood + "NodeId=\nProtokoll=\nSicherheit=\nSecurityPolicy=\nAbonnement=\n"
               "Abonnement_Intervall=\n",
       {}},
      {"missing", "", {" fehlt; " + kBuiltIn}, true, Place::Missing},
      {"folder", "", {" ist ein Ordner, keine Datei; " + kBuiltIn}, true, Place::Folder},
      {"empty file", "", {": kein Abschnitt [COMM]; " + kBuiltIn}, true},
      {"garbage",
       QByteArray("\x00\xff\xfe\x01[\x80]=\x00\n", 11),
       {": kein Abschnitt [COMM]; " + kBuiltIn},
       true},
      {"other section only",
       "[OTHER]\nHost=127.0.0.1\n",
       {": kein Abschnitt [COMM]; " + kBuiltIn},
       true},
      {"no Host",
       "[COMM]\nPort=4840\n",
       {": kein Schlüssel Host= in [COMM]; es gilt der eingebaute Wert 192.168.100.20"},
       true},
      {"mistyped Host",
       "[COMM]\nHots=127.0.0.1\nPort=4840\n",
       {": unbekannter Schlüssel Hots=\"127.0.0.1\" in [COMM], meinten Sie Host? Er wird "
        "übergangen; für Host gilt der eingebaute Wert 192.168.100.20",
        ": kein Schlüssel Host= in [COMM]; es gilt der eingebaute Wert 192.168.100.20"},
       true},
      {"mistyped key whose key is given too",
       kGood + "Prot=1\n",
       {": unbekannter Schlüssel Prot=\"1\" in [COMM], meinten Sie Port? Er wird übergangen"}},
      {"unknown key near nothing",
       kGood + "Farbe=blau\n",
       {": unbekannter Schlüssel Farbe=\"blau\" in [COMM], er wird übergangen"}},
      {"mistyped password key hides its value",
       kGood + "Benutzer=op\nPasswrt=geheim\n",
       {": unbekannter Schlüssel Passwrt (Wert nicht gezeigt) in [COMM], meinten Sie Passwort? Er "
        "wird übergangen"}},
      {"Port not a number",
       QByteArray(kGood).replace("Port=4840", "Port=abc"),
       {": ungültiger Wert Port=\"abc\" (keine Zahl von 1 bis 65535); " + kNoConnection}},
      {"Port zero",
       "[COMM]\nHost=h\nPort=0\n",
       {": ungültiger Wert Port=\"0\" (keine Zahl von 1 bis 65535); " + kNoConnection}},
      {"Port too large",
       "[COMM]\nHost=h\nPort=65536\n",
       {": ungültiger Wert Port=\"65536\" (keine Zahl von 1 bis 65535); " + kNoConnection}},
      {"Port with sign",
       "[COMM]\nHost=h\nPort=+4840\n",
       {": ungültiger Wert Port=\"+4840\" (keine Zahl von 1 bis 65535); " + kNoConnection}},
      {"Port empty",
       "[COMM]\nHost=h\nPort=\n",
       {": ungültiger Wert Port=\"\" (leer); " + kNoConnection}},
      {"Host empty",
       "[COMM]\nHost=\nPort=4840\n",
       {": ungültiger Wert Host=\"\" (leer); " + kNoConnection}},
      {"Host a URL",
       "[COMM]\nHost=opc.tcp://127.0.0.1:4840/Ep\nPort=4840\n",
       {": ungültiger Wert Host=\"opc.tcp://127.0.0.1:4840/Ep\" (eine URL; Host= nimmt nur den "
        "Rechnernamen oder die Adresse, Port und Endpunkt gehören in Port= und "
        "Server_Endpunkt=); " +
        kNoConnection}},
      {"Host with a port",
       "[COMM]\nHost=127.0.0.1:4840\nPort=4840\n",
       {": ungültiger Wert Host=\"127.0.0.1:4840\" (mit Doppelpunkt; ein Port gehört in Port=); " +
        kNoConnection}},
      {"Host with a blank",
       "[COMM]\nHost=my host\nPort=4840\n",
       {": ungültiger Wert Host=\"my host\" (kein Rechnername und keine Adresse); " +
        kNoConnection}},
      {"Host IPv6 without brackets", "[COMM]\nHost=::1\nPort=4840\n", {}},
      {"Host IPv6 with brackets", "[COMM]\nHost=[fe80::1%eth0]\nPort=4840\n", {}},
      {"Host IPv6 bad",
       "[COMM]\nHost=fe80:::1\nPort=4840\n",
       {": ungültiger Wert Host=\"fe80:::1\" (keine gültige IPv6-Adresse); " + kNoConnection}},
      {"Host brackets without IPv6",
       "[COMM]\nHost=[localhost]\nPort=4840\n",
       {": ungültiger Wert Host=\"[localhost]\" (in eckigen Klammern keine IPv6-Adresse); " +
        kNoConnection}},
      {"Sicherheit",
       kGood + "Sicherheit=Verschluesselt\n",
       {": ungültiger Wert Sicherheit=\"Verschluesselt\" (erlaubt: None, Sign, SignAndEncrypt); " +
        kFailsAtConnect}},
      {"SecurityPolicy",
       kGood + "SecurityPolicy=None\n",
       {": ungültiger Wert SecurityPolicy=\"None\" (erlaubt: Basic256Sha256, "
        "Aes128_Sha256_RsaOaep, Aes256_Sha256_RsaPss, Basic256, Basic128Rsa15); " +
        kFailsAtConnect}},
      {"Protokoll true",
       kGood + "Protokoll=true\n",
       {": ungültiger Wert Protokoll=\"true\" (erlaubt: 1 (ein), 0 oder leer (aus)); es wird kein "
        "Protokoll geschrieben"}},
      {"Protokoll ja",
       kGood + "Protokoll=ja\n",
       {": ungültiger Wert Protokoll=\"ja\" (erlaubt: 1 (ein), 0 oder leer (aus)); es wird kein "
        "Protokoll geschrieben"}},
      {"Protokoll 2",
       kGood + "Protokoll=2\n",
       {": ungültiger Wert Protokoll=\"2\" (erlaubt: 1 (ein), 0 oder leer (aus)); es wird kein "
        "Protokoll geschrieben"}},
      {"Abonnement ja",
       kGood + "Abonnement=ja\n",
       {": ungültiger Wert Abonnement=\"ja\" (erlaubt: 1 (ein), 0 oder leer (aus)); es wird kein "
        "Abonnement angelegt"}},
      {"Abonnement_Intervall below the minimum",
       kGood + "Abonnement=1\nAbonnement_Intervall=5\n",
       {": ungültiger Wert Abonnement_Intervall=\"5\" (keine ganze Zahl von 10 bis 10000); es "
        "gilt der eingebaute Wert 100 ms"}},
      {"Abonnement_Intervall above the maximum",
       kGood + "Abonnement_Intervall=10001\n",
       {": ungültiger Wert Abonnement_Intervall=\"10001\" (keine ganze Zahl von 10 bis 10000); "
        "es gilt der eingebaute Wert 100 ms"}},
      {"Abonnement_Intervall not a whole number",
       kGood + "Abonnement_Intervall=0.5\n",
       {": ungültiger Wert Abonnement_Intervall=\"0.5\" (keine ganze Zahl von 10 bis 10000); es "
        "gilt der eingebaute Wert 100 ms"}},
      {"Abonnement_Intervall misspelt",
       kGood + "Abonement_Intervall=200\n",
       {": unbekannter Schlüssel Abonement_Intervall=\"200\" in [COMM], meinten Sie "
        "Abonnement_Intervall? Er wird übergangen; für Abonnement_Intervall gilt der eingebaute "
        "Wert 100"}},
      {"NodeId without form",
       kGood + "NodeId=Kessel.Temp\n",
       {": ungültiger Wert NodeId=\"Kessel.Temp\" (i=, s=, g= oder b= erwartet - BadNodeIdInvalid "
        "(0x80330000)); der Text wird so verwendet, und jedes Lesen und Schreiben scheitert an "
        "ihm"}},
      {"password without user",
       kGood + "Passwort=geheim\n",
       {": Passwort (Wert nicht gezeigt) ohne Benutzer=; angemeldet wird anonym, das Passwort "
        "bleibt ungenutzt"}},
      {"password with a control character, never shown",
       kGood + "Benutzer=op\nPasswort=a\x01"
               "b\n",
       {": ungültiger Wert Passwort (Wert nicht gezeigt) (enthält Steuerzeichen); " +
        kFailsAtConnect}},
      {"one message for a key given twice",
       kGood + "Port=abc\nFarbe=1\nfarbe=2\n",
       {": unbekannter Schlüssel Farbe=\"1\" in [COMM], er wird übergangen"}},
      {"Latin-1 file, umlaut in an unknown key",
       kGood + "Gr\xfc\xdf"
               "e=1\n",
       {": unbekannter Schlüssel Grüße=\"1\" in [COMM], er wird übergangen"}},
      {"UTF-16 file",
       utf16le("[COMM]\r\nHost=127.0.0.1\r\nPort=x\r\n"),
       {": ungültiger Wert Port=\"x\" (keine Zahl von 1 bis 65535); " + kNoConnection}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QTemporaryDir dir;
    QString path;
    const IniReport report = reportOf(dir, c, path);
    QStringList expected;
    for (const QString& p : c.problems) expected.append("INI-Datei " + path + p);
    EXPECT_EQ(report.problems.join("\n").toStdString(), expected.join("\n").toStdString());
    EXPECT_EQ(report.builtInHost, c.builtInHost);
    if (c.builtInHost) {
      EXPECT_TRUE(report.builtInHostBecause.startsWith("INI-Datei " + path));
    }
  }
}

TEST(IniReport, UnreadableFileIsNamedWithTheSystemsReason) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const QTemporaryDir dir;
  const QString path = dir.filePath("TervaloOPCClient.INI");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kGood);
  file.close();
  ASSERT_TRUE(file.setPermissions(QFileDevice::WriteOwner));
  const IniReport report = checkIniFile(IniFile(path));
  ASSERT_EQ(report.problems.size(), 1);
  EXPECT_TRUE(report.problems[0].startsWith("INI-Datei " + path + " ist nicht lesbar ("))
      << report.problems[0].toStdString();
  EXPECT_TRUE(report.builtInHost);
}
