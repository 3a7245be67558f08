#pragma once

#include <string>

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua::services {

// A request for one operation gets one result back, or the answer is not for it.
template <class Results>
void expectOneResult(const Results& results, const char* service) {
  if (results.size() != 1) {
    throw StackError(status::BadUnknownResponse, std::string(service) + "-Antwort mit " +
                                                     std::to_string(results.size()) +
                                                     " statt 1 Ergebnis");
  }
}

}  // namespace opcua::services
