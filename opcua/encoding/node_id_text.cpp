/*
 * Parses and prints the text forms of node ids. Parsing peels prefixes off the front of a
 * shrinking view: an optional server, an optional namespace, then the identifier, which takes all
 * that is left. The full input travels along as a second argument so that every rejection can
 * quote it. Printing leaves out a zero namespace or server index, which parsing fills in again as
 * the default.
 */
#include "opcua/encoding/node_id_text.h"

#include <charconv>
#include <limits>

#include "opcua/encoding/base64.h"
#include "opcua/encoding/guid.h"

namespace opcua {

namespace {

[[noreturn]] void reject(std::string_view text, std::string_view reason) {
  throw NodeIdTextError("ungültige Node-Id \"" + std::string(text) + "\": " + std::string(reason));
}

template <class T>
T parseNumber(std::string_view digits, std::string_view text, std::string_view what) {
  // Parsed as 64 bits so that a value too large for T is still seen and refused: "65536" fails for
  // a 16-bit namespace index. from_chars accepts no sign or leading blank for an unsigned type,
  // and comparing ptr with end rejects trailing characters, as in "12a".
  std::uint64_t value = 0;
  const auto* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || ec != std::errc() || ptr != end || value > std::numeric_limits<T>::max()) {
    reject(text, std::string(what) + " ist keine Zahl im zulässigen Bereich");
  }
  return static_cast<T>(value);
}

bool takePrefix(std::string_view& rest, std::string_view prefix) {
  // On a mismatch rest stays untouched, so callers can try one prefix after another.
  if (!rest.starts_with(prefix)) return false;
  rest.remove_prefix(prefix.size());
  return true;
}

// The text up to the next ';', which is consumed.
std::string_view takeField(std::string_view& rest, std::string_view text, std::string_view what) {
  // From "2;i=5" the field is "2" and rest becomes "i=5".
  const auto semi = rest.find(';');
  if (semi == std::string_view::npos) reject(text, std::string(what) + " ohne abschließendes ';'");
  const auto field = rest.substr(0, semi);
  rest.remove_prefix(semi + 1);
  return field;
}

NodeId::Identifier parseIdentifier(std::string_view rest, std::string_view text) {
  if (takePrefix(rest, "i="))
    return parseNumber<std::uint32_t>(rest, text, "numerischer Bezeichner");
  if (takePrefix(rest, "s=")) return std::string(rest);
  if (takePrefix(rest, "g=")) {
    // parseGuid throws with BadInvalidArgument and knows just the GUID part; rethrowing through
    // reject gives callers a NodeIdTextError that names the whole node id.
    try {
      return parseGuid(rest);
    } catch (const StackError&) {
      reject(text, "fehlerhafte GUID");
    }
  }
  if (takePrefix(rest, "b=")) {
    auto bytes = decodeBase64(rest);
    if (!bytes) reject(text, "fehlerhaftes Base64");
    return std::move(*bytes);
  }
  // reject does not return, so this path needs no value.
  reject(text, "i=, s=, g= oder b= erwartet");
}

void appendIdentifier(std::string& out, const NodeId& id) {
  switch (id.idType()) {
    case IdType::Numeric:
      out += "i=" + std::to_string(std::get<std::uint32_t>(id.identifier));
      return;
    case IdType::String:
      out += "s=" + std::get<std::string>(id.identifier);
      return;
    case IdType::Guid:
      out += "g=" + formatGuid(std::get<Guid>(id.identifier));
      return;
    case IdType::Opaque:
      out += "b=" + encodeBase64(std::get<std::vector<std::uint8_t>>(id.identifier));
      return;
  }
}

void appendNamespace(std::string& out, std::uint16_t ns) {
  if (ns != 0) out += "ns=" + std::to_string(ns) + ";";
}

// rest: what is left of text to parse; text: the whole input, for errors.
NodeId parseLocal(std::string_view rest, std::string_view text) {
  NodeId id;
  // In "ns=2;s=a;b" the namespace field ends at the first ';' and the string identifier is "a;b".
  if (takePrefix(rest, "ns=")) {
    id.namespaceIndex =
        parseNumber<std::uint16_t>(takeField(rest, text, "ns="), text, "Namensraumindex");
  }
  id.identifier = parseIdentifier(rest, text);
  return id;
}

}  // namespace

NodeId parseNodeId(std::string_view text) { return parseLocal(text, text); }

std::string formatNodeId(const NodeId& id) {
  std::string out;
  appendNamespace(out, id.namespaceIndex);
  appendIdentifier(out, id);
  return out;
}

ExpandedNodeId parseExpandedNodeId(std::string_view text) {
  std::string_view rest = text;
  ExpandedNodeId id;
  // The server has to come first: in "ns=2;svr=1;i=5" the text after the namespace is taken for an
  // identifier and rejected.
  if (takePrefix(rest, "svr=")) {
    id.serverIndex = parseNumber<std::uint32_t>(takeField(rest, text, "svr="), text, "Serverindex");
  }
  if (takePrefix(rest, "nsu=")) {
    id.namespaceUri = std::string(takeField(rest, text, "nsu="));
    // An empty namespaceUri in the struct means that the index applies, so an empty URI in the
    // text could not be told from a missing one.
    if (id.namespaceUri.empty()) reject(text, "leere Namensraum-URI");
    id.nodeId.identifier = parseIdentifier(rest, text);
  } else {
    id.nodeId = parseLocal(rest, text);
  }
  return id;
}

std::string formatExpandedNodeId(const ExpandedNodeId& id) {
  std::string out;
  if (id.serverIndex != 0) out += "svr=" + std::to_string(id.serverIndex) + ";";
  // The URI takes precedence: when it is set, the namespace index does not appear in the text.
  if (id.namespaceUri.empty()) {
    appendNamespace(out, id.nodeId.namespaceIndex);
  } else {
    out += "nsu=" + id.namespaceUri + ";";
  }
  appendIdentifier(out, id.nodeId);
  return out;
}

}  // namespace opcua
