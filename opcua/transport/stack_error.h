#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "opcua/encoding/status_code.h"

namespace opcua {

// A failure inside the stack. what() is a German detail for the final message; status()
// is the OPC UA status that classifies it, so the engine can tell a timeout or a dead
// connection from other faults.
class StackError : public std::runtime_error {
 public:
  StackError(std::uint32_t status, const std::string& detail)
      : std::runtime_error(detail), status_(status) {}
  std::uint32_t status() const noexcept { return status_; }

 private:
  std::uint32_t status_;
};

}  // namespace opcua
