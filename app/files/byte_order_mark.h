#pragma once

#include <QByteArray>

// The UTF-8 byte-order mark our text files begin with, so that an editor on the original
// platform takes them as UTF-8 rather than in its ANSI code page.
inline const QByteArray kUtf8ByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");
