/*
 * Writes INI content into a temporary directory, reads it back through IniFile and
 * readSecurityOptions, and compares the resulting options. An environment variable takes
 * precedence over the password key, so each test fixes that variable before reading; otherwise the
 * result would depend on the environment the tests run in. The directory serves twice, as the
 * place of the INI file and as the base of the PKI folder.
 */
#include "security_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "environment_variable.h"

#include "ini_file.h"

namespace {

// With nullopt no file is created, which differs from an empty array, where an empty file exists.
opcua::client::SecurityOptions optionsFrom(const QTemporaryDir& dir,
                                           const std::optional<QByteArray>& content) {
  const QString path = dir.filePath(QStringLiteral("TervaloOPCClient.INI"));
  if (content) {
    // The file closes at the end of this block, so the content is on disk before IniFile gets the
    // path.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*content);
  }
  return readSecurityOptions(IniFile(path), dir.path());
}

struct KeysCase {
  const char* name;
  std::optional<QByteArray> content;  // nullopt: no file
  // An empty string is expected both for a missing key and for a key without a value.
  std::string mode, policy, user, password;
};

}  // namespace

TEST(SecuritySettings, ReadsTheKeysByTheProfileRules) {
  // A named object, so that it lasts through the loop; an unnamed temporary would be gone before
  // the first read.
  const testsupport::EnvironmentVariable unset(kPasswortVariable, std::nullopt);
  // Section and key names match in any case, but values are not normalized or checked:
  // "signandencrypt" comes back unchanged. Blanks around a bare value go, while quotes of either
  // kind are removed and keep the blanks inside, so ' a b ' yields " a b ".
  const KeysCase cases[] = {
      {"no file", std::nullopt, "", "", "", ""},
      {"file without the keys", "[COMM]\r\nHost=127.0.0.1\r\nPort=4840\r\n", "", "", "", ""},
      {"all four",
       "[COMM]\r\nSicherheit=SignAndEncrypt\r\nSecurityPolicy=Basic256Sha256\r\n"
       "Benutzer=operator\r\nPasswort=geheim\r\n",
       "SignAndEncrypt", "Basic256Sha256", "operator", "geheim"},
      {"empty values", "[COMM]\nSicherheit=\nSecurityPolicy=\nBenutzer=\nPasswort=\n", "", "", "",
       ""},
      {"quoted, blanks around", "[COMM]\n Sicherheit = \"Sign\" \nPasswort=' a b '\n", "Sign", "",
       "", " a b "},
      {"key and section case", "[comm]\nSICHERHEIT=Sign\nsecuritypolicy=Aes256_Sha256_RsaPss\n",
       "Sign", "Aes256_Sha256_RsaPss", "", ""},
      {"values kept as written", "[COMM]\nSicherheit=signandencrypt\nBenutzer=Bediener Ä\n",
       "signandencrypt", "", "Bediener Ä", ""},
      {"first match wins", "[COMM]\nBenutzer=erster\nBenutzer=zweiter\n", "", "", "erster", ""},
      {"other section ignored", "[OTHER]\nBenutzer=x\nPasswort=y\n", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QTemporaryDir dir;
    const auto options = optionsFrom(dir, c.content);
    EXPECT_EQ(options.mode, c.mode);
    EXPECT_EQ(options.policy, c.policy);
    EXPECT_EQ(options.userName, c.user);
    EXPECT_EQ(options.password, c.password);
  }
}

TEST(SecuritySettings, PasswordVariableWinsOverTheKeyWhenSet) {
  const QByteArray ini = "[COMM]\nBenutzer=operator\nPasswort=aus-der-datei\n";
  const struct {
    const char* name;
    // nullopt leaves the variable unset, so the key counts; an empty string is a set variable and
    // replaces "aus-der-datei" with an empty password.
    std::optional<std::string> variable;
    std::string password;
  } cases[] = {
      {"unset: the key", std::nullopt, "aus-der-datei"},
      {"set: the variable", "aus=der Umgebung", "aus=der Umgebung"},
      {"set and empty: empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before optionsFrom, which reads the variable.
    const testsupport::EnvironmentVariable variable(kPasswortVariable, c.variable);
    const QTemporaryDir dir;
    const auto options = optionsFrom(dir, ini);
    EXPECT_EQ(options.password, c.password);
    // The variable replaces the password alone; the user name still comes from the file.
    EXPECT_EQ(options.userName, "operator");
  }
}

TEST(SecuritySettings, PkiFolderNextToTheProgramAndTheHostLeftToTheComponent) {
  const testsupport::EnvironmentVariable unset(kPasswortVariable, std::nullopt);
  const QTemporaryDir dir;
  const auto options = optionsFrom(dir, std::nullopt);
  // The folder follows from the directory argument alone, as no INI file exists here.
  EXPECT_EQ(options.pkiDirectory, std::filesystem::path(dir.filePath("pki").toStdString()));
  EXPECT_EQ(options.hostName, "");
  EXPECT_EQ(options.applicationUri, "");
}
