#pragma once

#include <cstdint>
#include <string_view>

// The floor benchmark's server side: a UA TCP responder on 127.0.0.1 whose every reply is
// encoded once at start, so that a request costs it little more than a receive and a send. A
// Write of any value is answered Good.
namespace bench::floor {

// The namespace the benchmark's node lives in, and the node read.
inline constexpr std::string_view kNamespaceUri = "Local Items";
inline constexpr std::string_view kNodeText =
    "nsu=Local Items;s=Local Items.QMR_Test1.QMR_Testwert1_I4";

// A message a client sends first on a connection to get back, as the body of a reply of the
// same type, the first value Read request the responder was sent: the ping-pong then sends
// those bytes and gets the Read's reply, so both sides move the same sizes.
inline constexpr char kPingPongType[] = "PNGF";

// Listens on a free loopback port, prints "port: N" and serves every connection on a thread
// of its own until standard input ends. Returns the process's exit code.
int serve();

}  // namespace bench::floor
