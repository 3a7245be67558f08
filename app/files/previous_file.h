#pragma once

#include <QString>

// Makes the file at path the previous one: whatever is at previousPath goes, and path is renamed
// to it; nothing to do when there is no file at path. Returns why that failed
// ("Umbenennen von … in … fehlgeschlagen"), empty when it worked.
QString keepAsPrevious(const QString& path, const QString& previousPath);
