#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

inline constexpr std::uint8_t kSecuredRun = 0x80;

// The engine's whole conversation with a server that the input spoils answer by answer
// (conversation_server.h): reads, writes, a counter write, a browse with a continuation point,
// a token renewal and the reconnects the spoiling causes, then a clean read and write on a new
// connection. Stops the process, saying why, unless: each call returned within its deadlines
// on the engine clock and without a real wait, every failure was a StackError with a bad
// status, the engine worked again on the clean connection, and no session is left open on the
// server once the engine is gone. The engine clock moves only when the server skips it past a
// deadline, or when the conversation lets a token come due or a hold-off end. Gives the
// requests the server answered, in order, by type id (0 for a HEL).
// The input's first byte chooses the security of the run: below kSecuredRun SecurityPolicy
// None, else Basic256Sha256 with SignAndEncrypt; the rest are the server's decisions.
std::vector<std::uint32_t> playConversation(std::span<const std::uint8_t> input);

}  // namespace fuzz
