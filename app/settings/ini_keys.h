#pragma once

#include <QString>
#include <span>

// Every key of section COMM the program reads, with what makes its value valid: the one place
// that knows them all, for the check at start (ini_report.h). The readers of the keys are in
// program_settings.h, node_settings.h, security_settings.h, subscription_settings.h and
// trace_settings.h.
struct IniKey {
  QString name;
  // Why value (as read, possibly empty) is not valid for the key; empty when it is.
  QString (*problem)(const QString& value);
  // What the program does with a value that is not valid, for the message that names it.
  QString consequence;
  // The built-in value a missing key gives, as the message names it; empty for a key whose
  // absence switches something off or leaves a choice to the component.
  QString builtIn;
  // A value that must never be shown (the password).
  bool secret = false;
};

std::span<const IniKey> iniKeys();

// The key of that name, letter case ignored; null when there is none.
const IniKey* findIniKey(const QString& name);

// The known key nearest to name when name looks like a slip of the keyboard (one or two letters
// wrong, missing, extra or swapped), else null.
const IniKey* nearestIniKey(const QString& name);
