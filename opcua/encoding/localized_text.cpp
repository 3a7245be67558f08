/*
 * Reads and writes a localized text as a mask byte and then the strings it announces, locale
 * before text.
 */
#include "opcua/encoding/localized_text.h"

namespace opcua {

namespace {
constexpr std::uint8_t kHasLocale = 0x01;
constexpr std::uint8_t kHasText = 0x02;
}  // namespace

void decode(Cursor& c, LocalizedText& v) {
  const std::uint8_t mask = c.readByte();
  // Without the resets a reused value would keep a string whose bit is now clear.
  v.locale.reset();
  v.text.reset();
  if (mask & kHasLocale) decode(c, v.locale);
  if (mask & kHasText) decode(c, v.text);
}

void encode(Writer& w, const LocalizedText& v) {
  w.writeByte(static_cast<std::uint8_t>((v.locale ? kHasLocale : 0) | (v.text ? kHasText : 0)));
  if (v.locale) encode(w, v.locale);
  if (v.text) encode(w, v.text);
}

}  // namespace opcua
