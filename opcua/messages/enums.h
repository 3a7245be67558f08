/*
 * Holds the numbers that service messages carry for modes, kinds and attributes. The enumerations
 * are based on std::int32_t because UA Binary sends an enumeration as an Int32, so the values are
 * fixed by the protocol and must not be renumbered.
 */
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
    // Also reached by numbers without an enumerator, such as 7 cast to the type, so the result is
    // never a null pointer.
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

enum class MonitoringMode : std::int32_t { Disabled = 0, Sampling = 1, Reporting = 2 };

// Attribute ids (OPC 10000-6, A.1).
namespace attribute {
// These constants share names with types such as opcua::NodeId, so they are best used qualified,
// as attribute::NodeId; a using-directive would make the bare name ambiguous.
inline constexpr std::uint32_t NodeId = 1;
inline constexpr std::uint32_t NodeClass = 2;
inline constexpr std::uint32_t BrowseName = 3;
inline constexpr std::uint32_t DisplayName = 4;
inline constexpr std::uint32_t Description = 5;
// The default attributeId of ReadValueId and WriteValue.
inline constexpr std::uint32_t Value = 13;
inline constexpr std::uint32_t DataType = 14;
inline constexpr std::uint32_t ValueRank = 15;
inline constexpr std::uint32_t ArrayDimensions = 16;
inline constexpr std::uint32_t AccessLevel = 17;
inline constexpr std::uint32_t UserAccessLevel = 18;
}  // namespace attribute

}  // namespace opcua
