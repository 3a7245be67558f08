/*
 * Supplies the node text, falling back to the first fixed node, and has the component judge a
 * text.
 */
#include "node_settings.h"

#include "ini_file.h"
#include "opcua/com.h"
#include "program_settings.h"

QString readNodeIdText(const IniFile& ini) {
  const QString text = ini.readString(kIniSection, kNodeIdKey, QString());
  return text.isEmpty() ? kNodeIdText1 : text;
}

QString nodeIdValueProblem(const QString& text) {
  QString problem = QString::fromStdU16String(opcua::com::nodeIdTextProblem(text.toStdU16String()));
  // The component's verdict names the text itself; the key's message already does.
  const QString named = QStringLiteral("ungültige Node-Id \"%1\": ").arg(text);
  // Without this the message would show the value twice; a verdict worded differently is kept
  // whole.
  if (problem.startsWith(named, Qt::CaseInsensitive)) problem.remove(0, named.size());
  return problem;
}
