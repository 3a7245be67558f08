#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "opcua/messages/structure.h"

// The standard structures a server's own status is made of (OPC 10000-5, 12.10 and 12.4),
// which the Server object's ServerStatus variable (i=2256) holds. Values show them by their
// fields, so each lists its field names as the standard spells them.
namespace opcua {

enum class ServerState : std::int32_t {
  Running = 0,
  Failed = 1,
  NoConfiguration = 2,
  Suspended = 3,
  Shutdown = 4,
  Test = 5,
  CommunicationFault = 6,
  Unknown = 7
};

// The state's name as the standard spells it; empty for a number outside the enumeration.
constexpr std::string_view enumName(ServerState state) {
  constexpr std::array<std::string_view, 8> names{
      "Running",  "Failed", "NoConfiguration",    "Suspended",
      "Shutdown", "Test",   "CommunicationFault", "Unknown"};
  const auto index = static_cast<std::int32_t>(state);
  return index >= 0 && index < static_cast<std::int32_t>(names.size())
             ? names[static_cast<std::size_t>(index)]
             : std::string_view();
}

struct BuildInfo {
  UaString productUri;
  UaString manufacturerName;
  UaString productName;
  UaString softwareVersion;
  UaString buildNumber;
  DateTime buildDate;
  static constexpr std::array<std::string_view, 6> kFieldNames{"ProductUri",  "ManufacturerName",
                                                               "ProductName", "SoftwareVersion",
                                                               "BuildNumber", "BuildDate"};
  TERVALO_STRUCTURE(BuildInfo, 340, productUri, manufacturerName, productName, softwareVersion,
                    buildNumber, buildDate);
};

struct ServerStatusDataType {
  DateTime startTime;
  DateTime currentTime;
  ServerState state = ServerState::Running;
  BuildInfo buildInfo;
  std::uint32_t secondsTillShutdown = 0;
  LocalizedText shutdownReason;
  static constexpr std::array<std::string_view, 6> kFieldNames{
      "StartTime", "CurrentTime", "State", "BuildInfo", "SecondsTillShutdown", "ShutdownReason"};
  TERVALO_STRUCTURE(ServerStatusDataType, 864, startTime, currentTime, state, buildInfo,
                    secondsTillShutdown, shutdownReason);
};

}  // namespace opcua
