#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "opcua/client/client.h"
#include "opcua/com/variant.h"

namespace opcua::com {

// One node of a browse as the object model hands it out: German texts in UTF-8 for a
// terminal, the value as the OLE variant a read of it gives.
struct BrowseLine {
  int depth = 0;
  std::string displayName;
  std::string browseName;  // "2:Name"; the namespace index before the colon, none for 0
  std::string nodeClass;   // "Objekt", "Variable", "Methode", ...
  std::string nodeId;      // the namespace URI form, nsu=…; ns=0 as i=…
  // "bereits oben" for a node listed before (a cycle, or a second parent), "anderer Server",
  // or why its references are missing; empty otherwise.
  std::string note;
  bool variable = false;
  std::string dataType;  // the DataType's name; a server's own type with its node id
  std::string shape;     // "Skalar", "Feld[3]", "Matrix[2,3]", "beliebig", ...
  std::string access;    // the user's rights, the node's where they differ
  Variant value;
  std::string valueFailure;  // the status of a read that failed, instead of the value
  // "NodeId=…" for a node the write timer could write: the user may write it and its type is
  // one the counter write knows; empty otherwise.
  std::string pasteLine;
};

struct BrowseListing {
  std::vector<BrowseLine> lines;
  // Set when the node limit was reached: the node whose references were cut off.
  std::string stoppedBelow;
  std::size_t nodeLimit = 0;
  std::size_t roundTrips = 0;
};

BrowseListing listingOf(const services::BrowseTree& tree, std::size_t nodeLimit);

}  // namespace opcua::com
