/*
 * Reads the node id text from the INI file and words the complaint about an unusable one; an empty
 * value counts as missing and gives kNodeIdText1.
 */
#include "node_settings.h"

#include "ini_file.h"
#include "opcua/com.h"
#include "program_settings.h"

QString readNodeIdText(const IniFile& ini) {
  const QString text = ini.readString(kIniSection, kNodeIdKey, QString());
  return text.isEmpty() ? kNodeIdText1 : text;
}

QString nodeIdKeyProblem(const QString& nodeIdText) {
  const std::u16string problem = opcua::com::nodeIdTextProblem(nodeIdText.toStdU16String());
  if (problem.empty()) return {};
  return QStringLiteral("Ungültiger Wert %1=\"%2\": %3")
      .arg(kNodeIdKey, nodeIdText, QString::fromStdU16String(problem));
}
