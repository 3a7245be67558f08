#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "opcua/encoding/cursor.h"
#include "opcua/encoding/writer.h"

namespace opcua::transport {

namespace detail {
constexpr std::uint32_t letters(const char (&text)[4]) {
  return static_cast<std::uint8_t>(text[0]) | static_cast<std::uint8_t>(text[1]) << 8 |
         static_cast<std::uint8_t>(text[2]) << 16;
}
}  // namespace detail

// The three letters that open every UA TCP message (OPC 10000-6, 7.1.2.2), held as the
// little-endian number they form on the wire. A received header may carry any other value.
enum class MessageType : std::uint32_t {
  Hello = detail::letters("HEL"),
  Acknowledge = detail::letters("ACK"),
  Error = detail::letters("ERR"),
  OpenSecureChannel = detail::letters("OPN"),
  Message = detail::letters("MSG"),
  CloseSecureChannel = detail::letters("CLO"),
};

// The fourth header byte: whether more chunks of the message follow (OPC 10000-6, 6.7.2.2).
// A received header may carry any other byte.
enum class ChunkType : std::uint8_t { Final = 'F', Intermediate = 'C', Abort = 'A' };

// The three letters as they are on the wire, e.g. "MSG".
std::string lettersOf(MessageType type);

inline constexpr std::size_t kMessageHeaderSize = 8;

struct MessageHeader {
  MessageType messageType{};
  ChunkType chunkType = ChunkType::Final;
  std::uint32_t messageSize = 0;  // including the header
};

MessageHeader readMessageHeader(Cursor& c);
// Writes the header with size 0: the size is patched in at offset 4 once the body is written.
void writeMessageHeader(Writer& w, MessageType type, ChunkType chunkType);

}  // namespace opcua::transport
