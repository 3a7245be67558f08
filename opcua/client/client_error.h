#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace opcua::client {

// A failed engine call. what() is the final German text naming the endpoint, the step and
// the status; status() is the OPC UA status behind it.
class ClientError : public std::runtime_error {
 public:
  ClientError(std::uint32_t status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  std::uint32_t status() const noexcept { return status_; }

 private:
  std::uint32_t status_;
};

}  // namespace opcua::client
