/*
 * Turns a message body into the response named by its leading type id, and gives access to the
 * header whatever the response is. The id is compared with the alternatives of AnyResponse in
 * turn, so a type added to that variant is recognised without a change here.
 */
#include "opcua/messages/any_response.h"

#include <string>

#include "opcua/encoding/node_id_text.h"

namespace opcua {

namespace {

template <std::size_t I = 0>
AnyResponse decodeMatching(Cursor& c, const NodeId& typeId, std::size_t typeIdOffset) {
  if constexpr (I == std::variant_size_v<AnyResponse>) {
    throw DecodeError("Dekodieren einer Antwort bei Offset " + std::to_string(typeIdOffset) +
                      ": Typ-Id " + formatNodeId(typeId) + " ist keine bekannte Antwort");
  } else {
    using T = std::variant_alternative_t<I, AnyResponse>;
    // The recursion is resolved at compile time, one instance per alternative; running past the
    // last one means the id is unknown.
    if (typeId != encodingIdOf<T>()) return decodeMatching<I + 1>(c, typeId, typeIdOffset);
    AnyResponse response(std::in_place_index<I>);
    try {
      decode(c, std::get<I>(response));
    } catch (const DecodeError& e) {
      throw e.withContext(std::string(T::kTypeName) + ": ");
    }
    return response;
  }
}

}  // namespace

AnyResponse decodeAnyResponse(Cursor& c) {
  // Taken before the id is read, so that the error points at its first byte.
  const std::size_t offset = c.position();
  NodeId typeId;
  decode(c, typeId);
  return decodeMatching(c, typeId, offset);
}

AnyResponse decodeAnyResponse(std::span<const std::uint8_t> body) {
  Cursor c(body);
  return decodeAnyResponse(c);
}

const ResponseHeader& responseHeaderOf(const AnyResponse& response) {
  // The reference points into response and is valid only as long as that object holds the same
  // alternative.
  return std::visit([](const auto& r) -> const ResponseHeader& { return r.responseHeader; },
                    response);
}

}  // namespace opcua
