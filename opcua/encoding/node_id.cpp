/*
 * Translates node ids to and from a binary layout whose first byte selects one of six forms. Plain
 * and expanded ids share decodeBody and encodeBody; an expanded id also uses the top two bits of
 * that byte as flags and puts the namespace URI and then the server index after the body. The
 * encoder picks the shortest numeric form that fits, so an id read in a longer form may be written
 * back shorter.
 */
#include "opcua/encoding/node_id.h"

#include "opcua/encoding/string_types.h"

namespace opcua {

namespace {

enum Form : std::uint8_t {
  kTwoByte = 0x00,
  kFourByte = 0x01,
  kNumeric = 0x02,
  kString = 0x03,
  kGuid = 0x04,
  kByteString = 0x05,
};
// The low six bits hold the form: 0xC3 splits into form 0x03, a string id, with both the URI and
// the server index to follow.
constexpr std::uint8_t kFormMask = 0x3F;
constexpr std::uint8_t kHasServerIndex = 0x40;
constexpr std::uint8_t kHasNamespaceUri = 0x80;

[[gnu::hot]] void decodeBody(Cursor& c, std::uint8_t form, NodeId& v, std::string_view what) {
  switch (form) {
    case kTwoByte:
      // This form carries no namespace, so the index is set here rather than left over from an
      // earlier decode into v.
      v.namespaceIndex = 0;
      v.identifier = std::uint32_t{c.readByte()};
      return;
    case kFourByte:
      v.namespaceIndex = c.readByte();
      v.identifier = std::uint32_t{c.readUInt16()};
      return;
    case kNumeric:
      v.namespaceIndex = c.readUInt16();
      v.identifier = c.readUInt32();
      return;
    case kString:
      v.namespaceIndex = c.readUInt16();
      v.identifier = decodeStringOrEmpty(c, what);
      return;
    case kGuid: {
      v.namespaceIndex = c.readUInt16();
      Guid g;
      decode(c, g);
      v.identifier = g;
      return;
    }
    case kByteString: {
      v.namespaceIndex = c.readUInt16();
      UaByteString b;
      decode(c, b);
      // A null byte string becomes an empty identifier and is written back with length 0.
      v.identifier = b ? std::move(*b) : std::vector<std::uint8_t>{};
      return;
    }
    default:
      c.fail(what, "unbekanntes Kodierungsbyte " + std::to_string(form));
  }
}

void writeForm(Writer& w, Form form, std::uint8_t flags) {
  w.writeByte(static_cast<std::uint8_t>(form | flags));
}

[[gnu::hot]] void encodeBody(Writer& w, const NodeId& v, std::uint8_t flags) {
  // The type comes from the variant's own index, so the std::get in each case matches the
  // alternative held.
  switch (v.idType()) {
    case IdType::Numeric: {
      const std::uint32_t id = std::get<std::uint32_t>(v.identifier);
      // Namespace 0 with id 255 takes two bytes, 00 FF. Id 256, or id 255 in namespace 1, needs
      // the four-byte form; id 70000 or namespace 256 needs the full one, with 16 and 32 bits.
      if (v.namespaceIndex == 0 && id <= 0xFF) {
        writeForm(w, kTwoByte, flags);
        w.writeByte(static_cast<std::uint8_t>(id));
      } else if (v.namespaceIndex <= 0xFF && id <= 0xFFFF) {
        writeForm(w, kFourByte, flags);
        w.writeByte(static_cast<std::uint8_t>(v.namespaceIndex));
        w.writeUInt16(static_cast<std::uint16_t>(id));
      } else {
        writeForm(w, kNumeric, flags);
        w.writeUInt16(v.namespaceIndex);
        w.writeUInt32(id);
      }
      return;
    }
    case IdType::String:
      writeForm(w, kString, flags);
      w.writeUInt16(v.namespaceIndex);
      encodeStringBytes(w, std::get<std::string>(v.identifier));
      return;
    case IdType::Guid:
      writeForm(w, kGuid, flags);
      w.writeUInt16(v.namespaceIndex);
      encode(w, std::get<Guid>(v.identifier));
      return;
    case IdType::Opaque:
      writeForm(w, kByteString, flags);
      w.writeUInt16(v.namespaceIndex);
      encodeByteStringBytes(w, std::get<std::vector<std::uint8_t>>(v.identifier));
      return;
  }
}

}  // namespace

[[gnu::hot]] void decode(Cursor& c, NodeId& v) {
  const std::uint8_t form = c.readByte();
  // The two flag bits have a meaning only in an expanded id, whose decoder masks them off before
  // calling decodeBody.
  if (form & ~kFormMask) c.fail("NodeId", "ExpandedNodeId-Flags in einer NodeId");
  decodeBody(c, form, v, "NodeId");
}

[[gnu::hot]] void encode(Writer& w, const NodeId& v) { encodeBody(w, v, 0); }

void decode(Cursor& c, ExpandedNodeId& v) {
  const std::uint8_t form = c.readByte();
  decodeBody(c, form & kFormMask, v.nodeId, "ExpandedNodeId");
  // The URI has to be read before the server index, and an absent field is set to its default so
  // that a reused v keeps nothing old.
  v.namespaceUri = (form & kHasNamespaceUri) ? decodeStringOrEmpty(c, "ExpandedNodeId") : "";
  v.serverIndex = (form & kHasServerIndex) ? c.readUInt32() : 0;
}

void encode(Writer& w, const ExpandedNodeId& v) {
  // An empty URI and server index 0 count as absent and get neither flag nor bytes. The namespace
  // index is still written in the body when a URI is present.
  const std::uint8_t flags = static_cast<std::uint8_t>(
      (v.namespaceUri.empty() ? 0 : kHasNamespaceUri) | (v.serverIndex ? kHasServerIndex : 0));
  encodeBody(w, v.nodeId, flags);
  if (!v.namespaceUri.empty()) encodeStringBytes(w, v.namespaceUri);
  if (v.serverIndex) w.writeUInt32(v.serverIndex);
}

}  // namespace opcua
