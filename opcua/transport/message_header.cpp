/*
 * Converts the 8-byte message header between its wire form and MessageHeader, without checking the
 * values read.
 */
#include "opcua/transport/message_header.h"

namespace opcua::transport {

[[gnu::hot]] std::string lettersOf(MessageType type) {
  const auto value = static_cast<std::uint32_t>(type);
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF),
          static_cast<char>(value >> 16 & 0xFF)};
}

[[gnu::hot]] MessageHeader readMessageHeader(Cursor& c) {
  MessageHeader header;
  std::uint32_t type = 0;
  // The first byte lands in the lowest eight bits, so "MSG" (0x4D, 0x53, 0x47) becomes 0x47534D,
  // the same number detail::letters builds for the enum.
  for (int i = 0; i < 3; ++i) type |= static_cast<std::uint32_t>(c.readByte()) << (8 * i);
  header.messageType = static_cast<MessageType>(type);
  header.chunkType = static_cast<ChunkType>(c.readByte());
  header.messageSize = c.readUInt32();
  return header;
}

[[gnu::hot]] void writeMessageHeader(Writer& w, MessageType type, ChunkType chunkType) {
  for (const char letter : lettersOf(type)) w.writeByte(static_cast<std::uint8_t>(letter));
  w.writeByte(static_cast<std::uint8_t>(chunkType));
  w.writeUInt32(0);
}

}  // namespace opcua::transport
