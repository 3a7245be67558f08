#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace opcua {

// The one failure type of the stack; decode, encode and engine failures derive from it.
// what() is a German detail, status() the OPC UA status that classifies it, so the engine
// can tell a timeout or a dead connection from other faults.
class StackError : public std::runtime_error {
 public:
  StackError(std::uint32_t status, const std::string& detail)
      : std::runtime_error(detail), status_(status) {}
  std::uint32_t status() const noexcept { return status_; }

  // The same failure seen from a layer above: context goes in front of the detail
  // ("Antwort nicht lesbar: " + detail), the status stays.
  StackError withContext(std::string_view context) const {
    return StackError(status_, std::string(context) + what());
  }

 private:
  std::uint32_t status_;
};

}  // namespace opcua
