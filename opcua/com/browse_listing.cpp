/*
 * Flattens a browse tree into display lines: listingOf takes the nodes in the tree's order, and
 * lineOf turns each into German texts, an OLE value and, where a counter could be written, a paste
 * line. The helpers before lineOf each settle one question about a variable from its attributes.
 * Attributes that are missing become a word such as "unbekannt", and a failed value conversion
 * becomes a text on its own line, so it doesn't end the listing.
 */
#include "opcua/com/browse_listing.h"

#include "opcua/client/counter_value.h"
#include "opcua/com/value_conversion.h"
#include "opcua/encoding/node_id_text.h"

namespace opcua::com {
namespace {

const char* nodeClassName(NodeClass c) {
  switch (c) {
    case NodeClass::Object:
      return "Objekt";
    case NodeClass::Variable:
      return "Variable";
    case NodeClass::Method:
      return "Methode";
    case NodeClass::ObjectType:
      return "Objekttyp";
    case NodeClass::VariableType:
      return "Variablentyp";
    case NodeClass::ReferenceType:
      return "Referenztyp";
    case NodeClass::DataType:
      return "Datentyp";
    case NodeClass::View:
      return "Ansicht";
    default:
      return "unbekannt";
  }
}

// A dimension of 0 has no known length and shows as a question mark: {2, 0, 3} gives "[2,?,3]".
std::string dimensionsText(const std::vector<std::uint32_t>& dimensions) {
  std::string text = "[";
  for (std::size_t i = 0; i < dimensions.size(); ++i) {
    text += (i ? "," : "") + (dimensions[i] ? std::to_string(dimensions[i]) : std::string("?"));
  }
  return text + "]";
}

// ValueRank and ArrayDimensions (OPC 10000-3, 5.6.2).
std::string shapeText(const services::VariableAttributes& v) {
  switch (v.valueRank) {
    case -1:
      return "Skalar";
    case -2:
      return "beliebig";
    case -3:
      return "Skalar oder Feld";
    case 0:
      return "Feld (1 oder mehr Dimensionen)";
    case 1:
      // A length of 0 is not known: the value says how long it is.
      return v.arrayDimensions.size() == 1 && v.arrayDimensions[0] != 0
                 ? "Feld" + dimensionsText(v.arrayDimensions)
                 : "Feld";
    // Lengths are listed only when there is one for each dimension: rank 2 with {2, 3} gives
    // "Matrix[2,3]", rank 2 with no lengths "Matrix (2 Dimensionen)". The test for more than 1
    // comes first, so a negative rank never reaches the cast to an unsigned size.
    default:
      return v.valueRank > 1 && v.arrayDimensions.size() == static_cast<std::size_t>(v.valueRank)
                 ? "Matrix" + dimensionsText(v.arrayDimensions)
                 : "Matrix (" + std::to_string(v.valueRank) + " Dimensionen)";
  }
}

std::string rightsText(std::uint8_t level) {
  const bool read = level & access_level::CurrentRead;
  const bool write = level & access_level::CurrentWrite;
  return read && write ? "lesen, schreiben" : read ? "lesen" : write ? "schreiben" : "keiner";
}

// The user's rights, and the node's where they allow more.
std::string accessText(const services::VariableAttributes& v) {
  if (!v.userAccessLevel && !v.accessLevel) return "unbekannt";
  if (!v.userAccessLevel) return rightsText(*v.accessLevel);
  std::string text = rightsText(*v.userAccessLevel);
  // Compares the texts, not the bits, so levels that differ only in bits other than read and write
  // add nothing. A user who may read a node that allows both gets "lesen (Knoten: lesen,
  // schreiben)".
  if (v.accessLevel && rightsText(*v.accessLevel) != text) {
    text += " (Knoten: " + rightsText(*v.accessLevel) + ")";
  }
  return text;
}

// The node's level stands in for an unknown user level; with neither known there are no rights,
// and so no paste line.
std::uint8_t userLevel(const services::VariableAttributes& v) {
  return v.userAccessLevel.value_or(v.accessLevel.value_or(0));
}

std::string dataTypeText(const services::VariableAttributes& v) {
  if (!v.dataType) return "unbekannt";
  const std::string id = formatExpandedNodeId(v.dataTypeId);
  if (v.dataTypeName.empty()) return id;
  return v.dataType->namespaceIndex == 0 ? v.dataTypeName : v.dataTypeName + " (" + id + ")";
}

// Ranks -2 and -3 leave the shape open, so the value that was read decides; without a value the
// node doesn't count as scalar.
bool scalarValue(const services::VariableAttributes& v) {
  if (v.valueRank == -1) return true;
  return (v.valueRank == -2 || v.valueRank == -3) && v.value.value && !v.value.value->isArray();
}

BrowseLine lineOf(const services::BrowsedNode& node) {
  BrowseLine line;
  line.depth = node.depth;
  line.displayName = node.displayName.text.value_or("");
  line.browseName =
      (node.browseName.namespaceIndex ? std::to_string(node.browseName.namespaceIndex) + ":"
                                      : std::string()) +
      node.browseName.name;
  line.nodeClass = nodeClassName(node.nodeClass);
  line.nodeId = formatExpandedNodeId(node.id);
  // The order sets the precedence, as each note overwrites the one before: a failed browse
  // outranks another server, which outranks a repeated node.
  if (node.seenBefore) line.note = "bereits oben";
  if (node.remote) line.note = "anderer Server";
  if (node.browseStatus) {
    line.note = "Durchsuchen fehlgeschlagen: " + formatStatusCode(node.browseStatus->value);
  }
  if (!node.variable) return line;
  const services::VariableAttributes& v = *node.variable;
  line.variable = true;
  line.dataType = dataTypeText(v);
  line.shape = shapeText(v);
  line.access = accessText(v);
  const std::uint32_t status = v.value.status.value_or(StatusCode{}).value;
  // A bad status wins over a value that came with it. With a status that isn't bad and no value,
  // both fields stay empty.
  if (isBad(status)) {
    line.valueFailure = formatStatusCode(status);
  } else if (v.value.value) {
    try {
      line.value = toOleVariant(*v.value.value);
    } catch (const std::exception& e) {
      line.valueFailure = e.what();
    }
  }
  if ((userLevel(v) & access_level::CurrentWrite) && client::counterTypeKnown(v.dataType) &&
      scalarValue(v)) {
    line.pasteLine = "NodeId=" + line.nodeId;
  }
  return line;
}

}  // namespace

// nodeLimit is only copied for display and cuts nothing off here; the tree arrives already cut,
// with stoppedBelow naming the place.
BrowseListing listingOf(const services::BrowseTree& tree, std::size_t nodeLimit) {
  BrowseListing listing;
  for (const services::BrowsedNode& node : tree.nodes) listing.lines.push_back(lineOf(node));
  if (tree.stoppedBelow) listing.stoppedBelow = formatExpandedNodeId(*tree.stoppedBelow);
  listing.nodeLimit = nodeLimit;
  listing.roundTrips = tree.roundTrips;
  return listing;
}

}  // namespace opcua::com
