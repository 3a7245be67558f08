#pragma once

#include <memory>

#include "test_server.h"

namespace opcua::testing {

// A running test server with the "Local Items" nodes only, which starts sooner than one
// with the conformance address space.
inline std::unique_ptr<testsupport::TestServer> startLocalItemsServer(
    testsupport::TestServerOptions options = {}) {
  options.extraArgs.push_back("--local-items-only");
  auto server = std::make_unique<testsupport::TestServer>(std::move(options));
  server->start();
  return server;
}

}  // namespace opcua::testing
