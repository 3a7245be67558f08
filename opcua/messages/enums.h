#pragma once

#include <cstdint>

// Enumerations used by the service messages (OPC 10000-4, clause 7).
namespace opcua {

enum class MessageSecurityMode : std::int32_t {
  Invalid = 0,
  None = 1,
  Sign = 2,
  SignAndEncrypt = 3
};

// "None", "Sign", "SignAndEncrypt", as the INI key Sicherheit names them; "Invalid" otherwise.
constexpr const char* securityModeName(MessageSecurityMode mode) {
  switch (mode) {
    case MessageSecurityMode::None:
      return "None";
    case MessageSecurityMode::Sign:
      return "Sign";
    case MessageSecurityMode::SignAndEncrypt:
      return "SignAndEncrypt";
    default:
      return "Invalid";
  }
}

enum class SecurityTokenRequestType : std::int32_t { Issue = 0, Renew = 1 };

enum class TimestampsToReturn : std::int32_t {
  Source = 0,
  Server = 1,
  Both = 2,
  Neither = 3,
  Invalid = 4
};

enum class ApplicationType : std::int32_t {
  Server = 0,
  Client = 1,
  ClientAndServer = 2,
  DiscoveryServer = 3
};

enum class UserTokenType : std::int32_t {
  Anonymous = 0,
  UserName = 1,
  Certificate = 2,
  IssuedToken = 3
};

enum class BrowseDirection : std::int32_t { Forward = 0, Inverse = 1, Both = 2, Invalid = 3 };

// OPC 10000-3, 8.29; also the bits of a Browse's node class mask.
enum class NodeClass : std::int32_t {
  Unspecified = 0,
  Object = 1,
  Variable = 2,
  Method = 4,
  ObjectType = 8,
  VariableType = 16,
  ReferenceType = 32,
  DataType = 64,
  View = 128
};

// The fields a Browse returns of each reference (OPC 10000-4, 5.8.2.2).
namespace browse_result {
inline constexpr std::uint32_t All = 0x3F;
}

// AccessLevel bits (OPC 10000-3, 8.57).
namespace access_level {
inline constexpr std::uint8_t CurrentRead = 0x01;
inline constexpr std::uint8_t CurrentWrite = 0x02;
}  // namespace access_level
enum class MonitoringMode : std::int32_t { Disabled = 0, Sampling = 1, Reporting = 2 };

// Attribute ids (OPC 10000-6, A.1).
namespace attribute {
inline constexpr std::uint32_t NodeId = 1;
inline constexpr std::uint32_t NodeClass = 2;
inline constexpr std::uint32_t BrowseName = 3;
inline constexpr std::uint32_t DisplayName = 4;
inline constexpr std::uint32_t Description = 5;
inline constexpr std::uint32_t Value = 13;
inline constexpr std::uint32_t DataType = 14;
inline constexpr std::uint32_t ValueRank = 15;
inline constexpr std::uint32_t ArrayDimensions = 16;
inline constexpr std::uint32_t AccessLevel = 17;
inline constexpr std::uint32_t UserAccessLevel = 18;
}  // namespace attribute

}  // namespace opcua
