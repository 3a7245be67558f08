/*
 * Plays a server that answers one connection from a fixed script, and builds the binary messages
 * such scripts send. A background thread accepts the client, then for each step reads one whole
 * message, records it and sends the prepared reply. That thread fills received_ without a lock, so
 * the record is settled only after join.
 */
#include "scripted_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <span>
#include <string>

namespace testsupport {
namespace {

constexpr auto kPieceGap = std::chrono::milliseconds(30);

}  // namespace

// Least significant byte first: 0x01020304 is appended as 04 03 02 01.
void appendUInt32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void appendString(std::vector<std::uint8_t>& out, const std::string& text) {
  appendUInt32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Takes exactly four characters from typeAndChunk. The size field counts the 8-byte header too, so
// the 20 bytes of an ackBody give 28.
std::vector<std::uint8_t> message(const char* typeAndChunk, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out(typeAndChunk, typeAndChunk + 4);
  appendUInt32(out, static_cast<std::uint32_t>(8 + body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<std::uint8_t> ackBody(std::uint32_t receiveBuffer, std::uint32_t sendBuffer) {
  std::vector<std::uint8_t> body;
  appendUInt32(body, 0);
  appendUInt32(body, receiveBuffer);
  appendUInt32(body, sendBuffer);
  appendUInt32(body, 0);
  appendUInt32(body, 0);
  return body;
}

ScriptedPeer::ScriptedPeer(std::vector<Step> steps, bool staySilentAtEnd)
    : steps_(std::move(steps)),
      staySilentAtEnd_(staySilentAtEnd),
      listener_(bindLoopback(0)),
      port_(boundPort(listener_.get())) {
  ::listen(listener_.get(), 1);
  // Started after listen, so a client can connect as soon as the constructor returns.
  thread_ = std::thread([this] { run(); });
}

// A std::thread destroyed while joinable ends the program, and run still uses the members until it
// returns.
ScriptedPeer::~ScriptedPeer() { join(); }

void ScriptedPeer::join() {
  if (thread_.joinable()) thread_.join();
}

void ScriptedPeer::run() {
  if (!reader_.waitReadable(listener_.get())) return;
  UniqueFd peer(::accept(listener_.get(), nullptr, nullptr));
  if (peer.get() < 0) return;
  const int on = 1;  // pieces leave as they are written
  ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  for (const Step& step : steps_) {
    auto whole = reader_.readMessage(peer.get());
    if (!whole) return;
    received_.push_back(std::move(*whole));
    std::span<const std::uint8_t> rest = step.reply;
    std::size_t sent = 0;
    // Cuts are offsets from the start of the reply, in ascending order and within its length: 3
    // and 8 in a 10-byte reply send pieces of 3, 5 and 2 bytes.
    for (std::size_t cut : step.cuts) {
      const auto piece = rest.first(cut - sent);
      ::send(peer.get(), piece.data(), piece.size(), MSG_NOSIGNAL);
      rest = rest.subspan(piece.size());
      sent = cut;
      std::this_thread::sleep_for(kPieceGap);
    }
    if (!rest.empty()) ::send(peer.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
  }
  if (staySilentAtEnd_) {
    // Hold the connection open until the client gives up and closes it.
    std::uint8_t probe = 0;
    // Bytes that still arrive are dropped; recv returning 0 means the client has closed.
    while (reader_.waitReadable(peer.get()) && ::recv(peer.get(), &probe, 1, 0) > 0) {
    }
  }
}

}  // namespace testsupport
