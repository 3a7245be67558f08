#pragma once

#include <QString>
#include <QStringList>

class IniFile;

// What the INI file's check at start found, for the message list and, in a run without a
// window, standard error: one German line per problem, each naming the file, the key and its
// value (never the password's) and what the program uses instead.
struct IniReport {
  QStringList problems;
  // No file could be read there, it has no section COMM, or that has no Host=: the built-in
  // address is used, which a run without a window must never talk to by accident.
  bool builtInHost = false;
  // Why builtInHost, naming the file; empty when it is not.
  QString builtInHostBecause;
};

IniReport checkIniFile(const IniFile& ini);
