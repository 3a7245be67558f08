/*
 * Reads and writes diagnostic info as one mask byte followed by just the fields whose bits are
 * set. Decoding and encoding must keep the same field order, since only the mask tells a reader
 * which fields follow. Both recurse for the inner info, so a chain lies on the wire outermost
 * level first, with a mask per level.
 */
#include "opcua/encoding/diagnostic_info.h"

namespace opcua {

namespace {
constexpr std::uint8_t kSymbolicId = 0x01;
constexpr std::uint8_t kNamespaceUri = 0x02;
constexpr std::uint8_t kLocalizedText = 0x04;
constexpr std::uint8_t kLocale = 0x08;
constexpr std::uint8_t kAdditionalInfo = 0x10;
constexpr std::uint8_t kInnerStatusCode = 0x20;
constexpr std::uint8_t kInnerDiagnosticInfo = 0x40;

std::optional<std::int32_t> readIndex(Cursor& c, std::uint8_t mask, std::uint8_t bit) {
  if (!(mask & bit)) return std::nullopt;
  return c.readInt32();
}

void writeIndex(Writer& w, const std::optional<std::int32_t>& v) {
  if (v) w.writeInt32(*v);
}
}  // namespace

[[gnu::hot]] void decode(Cursor& c, DiagnosticInfo& v) {
  Cursor::DepthGuard depth(c, "DiagnosticInfo");
  const std::uint8_t mask = c.readByte();
  // Field order differs from bit order: locale comes before localized text.
  v.symbolicId = readIndex(c, mask, kSymbolicId);
  v.namespaceUri = readIndex(c, mask, kNamespaceUri);
  // With mask 0x0C the first Int32 goes to locale (0x08) and the second to localizedText (0x04).
  v.locale = readIndex(c, mask, kLocale);
  v.localizedText = readIndex(c, mask, kLocalizedText);
  // A clear bit has to wipe what a reused v still holds; readIndex does the same by returning
  // nullopt.
  v.additionalInfo.reset();
  if (mask & kAdditionalInfo) decode(c, v.additionalInfo);
  v.innerStatusCode.reset();
  if (mask & kInnerStatusCode) v.innerStatusCode = StatusCode{c.readUInt32()};
  v.innerDiagnosticInfo = Box<DiagnosticInfo>();
  if (mask & kInnerDiagnosticInfo) {
    // Charged before the inner value is decoded and boxed; the recursive call then takes its own
    // DepthGuard.
    c.charge(sizeof(DiagnosticInfo), "inner DiagnosticInfo");
    DiagnosticInfo inner;
    decode(c, inner);
    v.innerDiagnosticInfo = Box<DiagnosticInfo>(std::move(inner));
  }
}

void encode(Writer& w, const DiagnosticInfo& v) {
  // Derived from the same members the writes below test, so mask and fields agree.
  std::uint8_t mask = 0;
  if (v.symbolicId) mask |= kSymbolicId;
  if (v.namespaceUri) mask |= kNamespaceUri;
  if (v.localizedText) mask |= kLocalizedText;
  if (v.locale) mask |= kLocale;
  if (v.additionalInfo) mask |= kAdditionalInfo;
  if (v.innerStatusCode) mask |= kInnerStatusCode;
  if (v.innerDiagnosticInfo) mask |= kInnerDiagnosticInfo;
  w.writeByte(mask);
  writeIndex(w, v.symbolicId);
  writeIndex(w, v.namespaceUri);
  writeIndex(w, v.locale);
  writeIndex(w, v.localizedText);
  if (v.additionalInfo) encode(w, v.additionalInfo);
  if (v.innerStatusCode) w.writeUInt32(v.innerStatusCode->value);
  if (v.innerDiagnosticInfo) encode(w, *v.innerDiagnosticInfo);
}

}  // namespace opcua
