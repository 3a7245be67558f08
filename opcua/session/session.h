#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "opcua/channel/secure_channel.h"
#include "opcua/channel/service_call.h"
#include "opcua/encoding/writer.h"

namespace opcua::session {

// What it takes to re-activate a session on another secure channel (OPC 10000-4, 5.6.3).
struct SessionIdentity {
  NodeId authenticationToken;
  std::string policyId;
};

// One session on a secure channel (OPC 10000-4, 5.6): found through GetEndpoints, created,
// activated anonymously, closed on release. A session outlives its channel: adopted by the
// session of a new channel, it is re-activated there.
class Session {
 public:
  static constexpr double kRequestedTimeoutMs = 120'000;
  static constexpr std::size_t kNonceSize = 32;

  explicit Session(channel::SecureChannel& channel) : channel_(channel) {}

  // GetEndpoints: the policy id of the anonymous token of the endpoint with SecurityPolicy
  // None and mode None. Throws StackError(BadSecurityPolicyRejected) when there is none.
  std::string anonymousPolicyId(const std::string& endpointUrl,
                                transport::Clock::time_point deadline);
  void create(const std::string& endpointUrl, transport::Clock::time_point deadline);
  void activate(const std::string& policyId, transport::Clock::time_point deadline);
  // Takes over a session created on another channel; reactivate() then activates it here.
  void adopt(const SessionIdentity& identity);
  void reactivate(transport::Clock::time_point deadline);
  // CloseSession for a session created here or adopted, activated or not.
  void close(transport::Clock::time_point deadline);

  // The session the server holds for us, if any: created or adopted and not closed.
  std::optional<SessionIdentity> identity() const;

  // One service call in this session; the request goes out with the session's own header.
  template <class Response, class Request>
  Response call(const Request& request, transport::Clock::time_point deadline) {
    channel_.stampRequestHeader(
        requestHeader_,
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - transport::Clock::now()));
    Writer w(std::move(requestBuffer_));
    encodeRequest(w, requestHeader_, request);
    Response response = channel::decodeResponse<Response>(channel_.call(w.data(), deadline));
    requestBuffer_ = std::move(w).take();
    return response;
  }

 private:
  channel::SecureChannel& channel_;
  // Kept from request to request: the header holds the authentication token once the
  // session is created or adopted, the buffer the last request's capacity.
  RequestHeader requestHeader_;
  std::vector<std::uint8_t> requestBuffer_;
  std::string policyId_;
  bool created_ = false;
};

}  // namespace opcua::session
