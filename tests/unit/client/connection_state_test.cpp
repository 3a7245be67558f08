/*
 * Checks a table with one row per listed ConnectionState: isConnected holds from TcpConnected up
 * to SessionActive, hasChannel only from ChannelOpen on, and both are false for Closed and Broken.
 */
#include "opcua/client/connection_state.h"

#include <gtest/gtest.h>

namespace opcua::client {
namespace {

TEST(ConnectionState, WhatEachStateAllows) {
  using enum ConnectionState;
  const struct {
    ConnectionState state;
    bool connected, channel;
  } rows[] = {
      {Closed, false, false},    {TcpConnected, true, false},  {HelloAcknowledged, true, false},
      {ChannelOpen, true, true}, {SessionCreated, true, true}, {SessionActive, true, true},
      {Broken, false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(isConnected(r.state), r.connected) << static_cast<int>(r.state);
    EXPECT_EQ(hasChannel(r.state), r.channel) << static_cast<int>(r.state);
  }
}

}  // namespace
}  // namespace opcua::client
