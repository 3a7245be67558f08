#pragma once

#include <memory>

#include "test_server.h"

namespace testsupport {

// A running test server with the "Local Items" nodes only, which starts sooner than one
// with the conformance address space.
inline std::unique_ptr<TestServer> startLocalItemsServer(TestServerOptions options = {}) {
  options.extraArgs.push_back("--local-items-only");
  auto server = std::make_unique<TestServer>(std::move(options));
  server->start();
  return server;
}

}  // namespace testsupport
