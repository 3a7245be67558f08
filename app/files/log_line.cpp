/*
 * Encodes log lines in place and decides on the file header by probing the code page with one
 * non-ASCII character.
 */
#include "log_line.h"

#include "byte_order_mark.h"

namespace {

bool logCodePageIsUtf8() {
  QStringEncoder encoder(kLogCodePage);
  return encoder.encode(u"\u00e4") == QByteArray("\xc3\xa4");
}

}  // namespace

QByteArray logFileHeader() { return logCodePageIsUtf8() ? kUtf8ByteOrderMark : QByteArray(); }

qsizetype appendLogLine(QStringEncoder& encoder, QByteArray& buffer, QStringView line) {
  const qsizetype used = buffer.size();
  buffer.resize(used + encoder.requiredSpace(line.size()) + 2);
  // data() is taken after resize, which may move the buffer; requiredSpace is an upper bound, so
  // the last resize cuts the surplus.
  char* end = encoder.appendToBuffer(buffer.data() + used, line);
  const qsizetype length = end - (buffer.data() + used);
  *end++ = '\r';
  *end++ = '\n';
  buffer.resize(end - buffer.data());
  return length;
}
