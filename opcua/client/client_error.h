#pragma once

#include "opcua/encoding/stack_error.h"

namespace opcua::client {

// A failed engine call. what() is the final German text naming the endpoint, the step and
// the status; status() is the OPC UA status behind it.
class ClientError : public StackError {
 public:
  using StackError::StackError;
};

}  // namespace opcua::client
