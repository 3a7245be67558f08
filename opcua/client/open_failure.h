#pragma once

#include <chrono>
#include <string_view>

#include "opcua/client/connection.h"

namespace opcua::client {

// The final text of a connection to url that failed while opening: the step, and for our own
// timeout how long it waited. Throws ClientError.
[[noreturn]] void throwOpenFailure(std::string_view url, const OpenStepError& e,
                                   std::chrono::milliseconds connectTimeout);

}  // namespace opcua::client
