#pragma once

namespace opcua::client {

// The states a connection steps through while it opens, in this order, and Broken once a
// failure has left its stream unusable (the socket closed under it). A connection the engine
// keeps for calls is SessionActive; one it lets go of is Closed or Broken.
enum class ConnectionState {
  Closed,
  TcpConnected,
  HelloAcknowledged,
  ChannelOpen,
  SessionCreated,
  SessionActive,
  Broken,
};

// The stream is there: something has been opened and no failure has closed it.
constexpr bool isConnected(ConnectionState state) {
  return state != ConnectionState::Closed && state != ConnectionState::Broken;
}

// A secure channel is open over a working stream: a session request can be sent.
constexpr bool hasChannel(ConnectionState state) {
  return state >= ConnectionState::ChannelOpen && state != ConnectionState::Broken;
}

}  // namespace opcua::client
