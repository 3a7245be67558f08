#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace opcua::com {

// A failed call of the object model. what() is the final message text (UTF-8).
class ComError : public std::runtime_error {
 public:
  ComError(std::uint32_t code, const std::string& message);
  std::uint32_t code() const noexcept { return code_; }

 private:
  std::uint32_t code_;
};

inline constexpr std::uint32_t REGDB_E_CLASSNOTREG = 0x80040154;
inline constexpr std::uint32_t E_NOINTERFACE = 0x80004002;
inline constexpr std::uint32_t E_FAIL = 0x80004005;
inline constexpr std::uint32_t E_POINTER = 0x80004003;
inline constexpr std::uint32_t E_INVALIDARG = 0x80070057;
inline constexpr std::uint32_t E_UNEXPECTED = 0x8000FFFF;
inline constexpr std::uint32_t DISP_E_TYPEMISMATCH = 0x80020005;
inline constexpr std::uint32_t DISP_E_OVERFLOW = 0x8002000A;
inline constexpr std::uint32_t CONNECT_E_NOCONNECTION = 0x80040200;

// German text of a code this component produces, else "OLE-Fehler 8004ABCD".
std::string errorTextOfCode(std::uint32_t code);

// Drops trailing blanks, control characters and full stops, as failure texts are shown
// without them.
std::string cleanDescription(std::string_view text);

// The message a failed operation carries: the cleaned description, or the code's text
// when nothing is left of it.
ComError operationError(std::uint32_t code, std::string_view description);

}  // namespace opcua::com
