/*
 * Gathers the security options from the INI file, the environment and the program directory, and
 * leaves judging them to the component.
 */
#include "security_settings.h"

#include "ini_file.h"
#include "program_settings.h"

opcua::client::SecurityOptions readSecurityOptions(const IniFile& ini, const QString& programDir) {
  const auto value = [&ini](const QString& key) {
    return ini.readString(kIniSection, key, QString()).toStdString();
  };
  opcua::client::SecurityOptions options;
  options.mode = value(kSicherheitKey);
  options.policy = value(kSecurityPolicyKey);
  options.userName = value(kBenutzerKey);
  // A variable that is set but empty still wins: the password is then empty, whatever the key
  // says.
  options.password = qEnvironmentVariableIsSet(kPasswortVariable)
                         ? qEnvironmentVariable(kPasswortVariable).toStdString()
                         : value(kPasswortKey);
  options.pkiDirectory = programFilePath(programDir, kPkiFolderName).toStdString();
  return options;
}
