#pragma once

#include <cstdint>
#include <string>

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua::client {

// A failed engine call. what() is the final German text naming the endpoint, the step and
// the status; status() is the OPC UA status behind it.
class ClientError : public StackError {
 public:
  using StackError::StackError;
};

// Every failure text ends with the status as name and hex, unless it names it already.
inline std::string withStatus(std::string text, std::uint32_t code) {
  const std::string status = formatStatusCode(code);
  if (text.find(status) == std::string::npos) text += ", Status " + status;
  return text;
}

}  // namespace opcua::client
