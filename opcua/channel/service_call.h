#pragma once

#include <span>
#include <string>
#include <variant>

#include "opcua/channel/refused_answer.h"
#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"
#include "opcua/messages/any_response.h"
#include "opcua/transport/trace.h"

namespace opcua::channel {

// Decodes an encoded response as Response. A ServiceFault or a Bad service result throws
// StackError with that status; another response type or malformed bytes throw as well. A fault
// or a Bad result goes into trace, when one is given.
[[noreturn]] inline void refuseUndecodable(std::uint32_t status, const std::string& detail,
                                           const transport::Trace* trace) {
  if (trace && trace->on()) {
    trace->note("Antwort verworfen", std::string(refusalKindName(RefusalKind::Decoding)) + ": " +
                                         detail + ", Status " + formatStatusCode(status));
  }
  throw RefusedAnswer(RefusalKind::Decoding, status, detail);
}

template <class Response>
Response decodeResponse(std::span<const std::uint8_t> body,
                        const transport::Trace* trace = nullptr) {
  AnyResponse any;
  try {
    any = decodeAnyResponse(body);
  } catch (const DecodeLimitError& e) {
    refuseUndecodable(e.status(), std::string("Antwort zu groß zum Dekodieren: ") + e.what(),
                      trace);
  } catch (const DecodeError& e) {
    refuseUndecodable(e.status(), std::string("Antwort nicht lesbar: ") + e.what(), trace);
  }
  const std::uint32_t result = responseHeaderOf(any).serviceResult.value;
  if (std::holds_alternative<ServiceFault>(any) || isBad(result)) {
    // A fault should carry a Bad result; one that does not still fails the call.
    const std::uint32_t failure = isBad(result) ? result : status::BadUnexpectedError;
    if (trace && trace->on()) {
      trace->note(std::holds_alternative<ServiceFault>(any) ? "ServiceFault" : "Dienstergebnis",
                  std::string(Response::kTypeName) + ": " + formatStatusCode(failure));
    }
    throw StackError(failure, formatStatusCode(failure));
  }
  auto* response = std::get_if<Response>(&any);
  if (!response) {
    refuseUndecodable(status::BadUnknownResponse,
                      std::string("Unerwartete Antwort statt ") + std::string(Response::kTypeName),
                      trace);
  }
  return std::move(*response);
}

// The same into kept, reusing its storage: a response of the shape of the one before it
// allocates nothing. A body that is no good Response goes through decodeResponse, which
// throws what failed.
template <class Response>
[[gnu::hot]] void decodeResponseInto(std::span<const std::uint8_t> body, Response& kept,
                                     const transport::Trace* trace = nullptr) {
  try {
    Cursor c(body);
    NodeId typeId;
    decode(c, typeId);
    if (typeId == encodingIdOf<Response>()) {
      decode(c, kept);
      if (!isBad(kept.responseHeader.serviceResult.value)) return;
    }
  } catch (const DecodeError&) {
    // decodeResponse decodes it once more and says where it failed.
  }
  kept = decodeResponse<Response>(body, trace);
}

}  // namespace opcua::channel
