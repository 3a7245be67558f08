// Every response body a server may send, from its type id on (the bytes after the MSG or OPN
// headers): decoded, and when it decodes, written back and decoded once more.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "opcua/messages/messages.h"
#include "round_trip.h"

namespace {

void encodeAny(opcua::Writer& w, const opcua::AnyResponse& response) {
  std::visit([&w](const auto& message) { opcua::encodeMessage(w, message); }, response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  opcua::AnyResponse response;
  try {
    response = opcua::decodeAnyResponse(std::span<const std::uint8_t>(data, size));
  } catch (const opcua::DecodeError&) {
    return 0;
  }
  fuzz::checkRoundTrip(
      response, [](opcua::Cursor& c) { return opcua::decodeAnyResponse(c); }, encodeAny);
  return 0;
}
