#pragma once

#include <QString>

class IniFile;

// The optional key of section COMM that names the node read and written, in any standard
// text form (nsu=, ns=, i=, s=, g=, b=). Missing or empty: the fixed node kNodeIdText1, so a
// file without it behaves as one from before this key.
inline const QString kNodeIdKey = QStringLiteral("NodeId");

// The node text the key gives, as read.
QString readNodeIdText(const IniFile& ini);

// Why the component takes text for no node id, with the status as name and hex; empty when it
// is one.
QString nodeIdValueProblem(const QString& text);
