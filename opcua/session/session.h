#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "opcua/channel/secure_channel.h"
#include "opcua/channel/service_call.h"
#include "opcua/crypto/certificate.h"
#include "opcua/encoding/writer.h"
#include "opcua/session/endpoint_choice.h"

namespace opcua::session {

// Who the session is for and how it proves it: the endpoint chosen, our certificate and key
// (unset without security), and the user; the password is a secret and goes into no text.
struct Login {
  std::shared_ptr<const EndpointChoice> endpoint{};
  std::optional<crypto::Certificate> ownCertificate{};
  std::optional<crypto::PrivateKey> ownKey{};
  // Our application's name, also the session's name, and its URI.
  std::string applicationName{};
  std::string applicationUri{};
  std::string userName{};
  std::string password{};
};

// What it takes to re-activate a session on another secure channel (OPC 10000-4, 5.6.3): its
// token, the endpoint it was made on, and the server's latest nonce, which the next client
// signature and the next encrypted password use.
struct SessionIdentity {
  NodeId authenticationToken;
  std::shared_ptr<const EndpointChoice> endpoint;
  std::vector<std::uint8_t> serverNonce;
};

// One session on a secure channel (OPC 10000-4, 5.6): created on the endpoint its login
// names, activated for its user, closed on release. A session outlives its channel: adopted
// by the session of a new channel, it is re-activated there.
class Session {
 public:
  static constexpr double kRequestedTimeoutMs = 120'000;
  // The nonces of CreateSession: as long as the policy's and at least 32 bytes under every
  // policy, None included (OPC 10000-4, 5.6.2).
  static std::size_t nonceSize(const crypto::SecurityPolicy& policy) {
    return std::max<std::size_t>(policy.nonceLength, 32);
  }

  explicit Session(channel::SecureChannel& channel) : channel_(channel) {}

  // GetEndpoints, outside any session.
  std::vector<EndpointDescription> endpoints(const std::string& endpointUrl,
                                             transport::Clock::time_point deadline);
  // The login create() and activate() use; kept for later re-activations.
  void setLogin(Login login) { login_ = std::move(login); }
  const Login& login() const { return login_; }
  // On a secured endpoint the server's certificate and signature are checked. Throws
  // StackError (BadCertificateInvalid, BadApplicationSignatureInvalid, BadNonceInvalid, ...).
  void create(const std::string& endpointUrl, transport::Clock::time_point deadline);
  // A refused login throws StackError with the server's status and names the user.
  void activate(transport::Clock::time_point deadline);
  // Takes over a session created on another channel; activate() then activates it here.
  void adopt(const SessionIdentity& identity);
  // CloseSession for a session created here or adopted, activated or not.
  void close(transport::Clock::time_point deadline);

  // The session the server holds for us, if any: created or adopted and not closed.
  std::optional<SessionIdentity> identity() const;

  // One service call in this session; the request goes out with the session's own header.
  template <class Response, class Request>
  Response call(const Request& request, transport::Clock::time_point deadline) {
    Response response =
        channel::decodeResponse<Response>(exchange(request, deadline), &channel_.trace());
    channel_.checkAnswerHandle(requestHeader_.requestHandle, response.responseHeader.requestHandle);
    return response;
  }
  // Sends a request in this session and returns without waiting; its answer is the channel's
  // awaitResponse() or awaitAnyResponse() for the request id.
  // timeoutHint tells the server how long the answer may take; deadline bounds the sending.
  template <class Request>
  channel::SentRequest send(const Request& request, std::chrono::milliseconds timeoutHint,
                            transport::Clock::time_point deadline) {
    const channel::SentRequest sent =
        channel_.sendRequest(encoded(request, deadline, timeoutHint), deadline);
    requestBuffer_ = std::move(writer_).take();
    return sent;
  }
  channel::SecureChannel& channel() { return channel_; }
  // The same with the response decoded into kept, whose storage it reuses.
  template <class Response, class Request>
  void call(const Request& request, Response& kept, transport::Clock::time_point deadline) {
    channel::decodeResponseInto(exchange(request, deadline), kept, &channel_.trace());
    channel_.checkAnswerHandle(requestHeader_.requestHandle, kept.responseHeader.requestHandle);
  }

 private:
  // Sends the request and returns the response's body, valid until the next call.
  template <class Request>
  std::span<const std::uint8_t> exchange(const Request& request,
                                         transport::Clock::time_point deadline) {
    const std::span<const std::uint8_t> body = channel_.call(encoded(request, deadline), deadline);
    requestBuffer_ = std::move(writer_).take();
    return body;
  }
  // The request with the session's header, in writer_ (its buffer kept), ready to go out.
  template <class Request>
  std::span<const std::uint8_t> encoded(const Request& request,
                                        transport::Clock::time_point deadline) {
    return encoded(
        request, deadline,
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - transport::Clock::now()));
  }
  template <class Request>
  std::span<const std::uint8_t> encoded(const Request& request,
                                        transport::Clock::time_point deadline,
                                        std::chrono::milliseconds timeoutHint) {
    // A renewal goes first, so that the request handles rise in the order requests go out.
    channel_.prepareCall(deadline);
    channel_.stampRequestHeader(requestHeader_, timeoutHint);
    writer_ = Writer(std::move(requestBuffer_));
    encodeRequest(writer_, requestHeader_, request);
    return writer_.data();
  }

  channel::SecureChannel& channel_;
  // Kept from request to request: the header holds the authentication token once the
  // session is created or adopted, the buffer the last request's capacity.
  RequestHeader requestHeader_;
  std::vector<std::uint8_t> requestBuffer_;
  Writer writer_;
  Login login_;
  std::vector<std::uint8_t> serverNonce_;
  bool created_ = false;
};

}  // namespace opcua::session
