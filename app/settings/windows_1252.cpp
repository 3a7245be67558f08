/*
 * Decodes byte by byte through a table for the one range that differs from Latin-1.
 */
#include "windows_1252.h"

namespace {

// 0x80 to 0x9F.
constexpr char16_t kFrom0x80[32] = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

}  // namespace

QString decodeWindows1252(const QByteArray& bytes) {
  QString text(bytes.size(), Qt::Uninitialized);
  QChar* out = text.data();
  for (const char c : bytes) {
    // A plain char may be signed, which would make 0x85 negative; as unsigned it gives index 5,
    // U+2026, while 0xE4 stays U+00E4.
    const auto byte = static_cast<unsigned char>(c);
    *out++ = (byte >= 0x80 && byte < 0xA0) ? QChar(kFrom0x80[byte - 0x80]) : QChar(byte);
  }
  return text;
}
