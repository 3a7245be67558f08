#pragma once

#include <cstdint>
#include <optional>

#include "opcua/encoding/box.h"
#include "opcua/encoding/cursor.h"
#include "opcua/encoding/status_code.h"
#include "opcua/encoding/string_types.h"
#include "opcua/encoding/writer.h"

namespace opcua {

// OPC 10000-6, 5.2.2.12: fields present as the mask says; the indexes point
// into the response header's string table. Nests through the inner info.
struct DiagnosticInfo {
  std::optional<std::int32_t> symbolicId;
  std::optional<std::int32_t> namespaceUri;
  std::optional<std::int32_t> locale;
  std::optional<std::int32_t> localizedText;
  UaString additionalInfo;
  std::optional<StatusCode> innerStatusCode;
  Box<DiagnosticInfo> innerDiagnosticInfo;
  friend bool operator==(const DiagnosticInfo&, const DiagnosticInfo&) = default;
};

void decode(Cursor& c, DiagnosticInfo& v);
void encode(Writer& w, const DiagnosticInfo& v);

}  // namespace opcua
