#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace opcua::com {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  // "{CDE1B34F-23EB-4664-913F-01B504828D77}", upper-case as the registry writes it.
  std::string toString() const;
  bool operator==(const Guid&) const = default;
  auto operator<=>(const Guid&) const = default;
};

extern const Guid CLSID_EasyUAClient;
extern const Guid CLSID_UAReadArguments;
extern const Guid IID__EasyUAClient;
extern const Guid IID__UAReadArguments;
extern const Guid IID__UAAttributeData;
extern const Guid DIID__EasyUAClientEvents;

}  // namespace opcua::com
