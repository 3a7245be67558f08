#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "opcua/client/client_error.h"
#include "opcua/client/client_options.h"
#include "opcua/encoding/node_id.h"
#include "opcua/encoding/variant.h"
#include "opcua/transport/tcp_socket.h"

namespace opcua::client {

class Connection;

// The engine: one connection per endpoint URL, opened at first use and kept, rebuilt once
// when found dead. Synchronous on the caller's thread; every wait ends by a deadline.
// Failures throw ClientError with the final German text.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();  // closes every session within options.closeTimeout
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The Value attribute with both timestamps, whatever its status.
  DataValue read(std::string_view url, std::string_view nodeText);
  // The result of writing the value alone.
  StatusCode write(std::string_view url, std::string_view nodeText, const Variant& value);

 private:
  struct Endpoint;
  template <class Operation>
  auto call(std::string_view url, std::string_view nodeText, const char* verb, Operation operation);
  const ExpandedNodeId& parsedNodeId(std::string_view nodeText);
  // Lets go of a lost connection, keeping its session for the next one to re-activate.
  static void drop(Endpoint& endpoint);

  ClientOptions options_;
  std::map<std::string, std::unique_ptr<Endpoint>, std::less<>> endpoints_;
  std::map<std::string, ExpandedNodeId, std::less<>> nodeIds_;
};

}  // namespace opcua::client
