/*
 * Turns the INI file into the state the command-line commands start from. Security options go into
 * the component's shared parameters, while the URL is returned; a missing key or file gives the
 * default host, port and endpoint name.
 */
#include "command_settings.h"

#include "ini_file.h"
#include "opcua/com.h"
#include "program_files.h"
#include "program_settings.h"
#include "security_settings.h"

QString prepareCommandSettings(const QString& programDir) {
  const IniFile ini(programFilePath(programDir, kIniFileName));
  const QString section(kIniSection);
  opcua::com::sharedParameters().applicationName = kProgramName;
  opcua::com::sharedParameters().security = readSecurityOptions(ini, programDir);
  return composeUrl(
      ini.readString(section, QStringLiteral("Host"), kDefaultHost),
      ini.readString(section, QStringLiteral("Port"), kDefaultPort),
      ini.readString(section, QStringLiteral("Server_Endpunkt"), kDefaultServerEndpunkt));
}
