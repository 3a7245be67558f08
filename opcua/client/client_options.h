#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "opcua/transport/engine_clock.h"
#include "opcua/transport/tcp_socket.h"
#include "opcua/transport/trace.h"

namespace opcua::client {

class HoldOffs;

// How the engine secures its connections and who it logs in as. Everything empty: the
// automatic choice (SecurityPolicy None with anonymous login when offered, else the most
// secure endpoint we support that allows anonymous login).
struct SecurityOptions {
  // "None", "Sign" or "SignAndEncrypt"; empty for the automatic choice.
  std::string mode;
  // "Basic256Sha256", "Aes128_Sha256_RsaOaep" or "Aes256_Sha256_RsaPss"; empty for any.
  std::string policy;
  // Both empty: anonymous. The password is a secret: it goes encrypted to the server and
  // into no text, log or message.
  std::string userName;
  std::string password;
  // pki/own, pki/trusted, pki/rejected below it; the own certificate is made at the first
  // secured connection.
  std::filesystem::path pkiDirectory;
  // The application URI of our certificate and sessions; empty: urn:<host name>:<application
  // name>.
  std::string applicationUri;
  // The host name put into the certificate's subject alternative name.
  std::string hostName;
};

struct ClientOptions {
  // The program's name: the application URI is made of it, our certificate's file stem and
  // subject and the sessions' names are it.
  std::string applicationName;
  // TCP connect up to an activated session.
  std::chrono::milliseconds connectTimeout{5000};
  // Each service call.
  std::chrono::milliseconds callTimeout{5000};
  // A failure that took longer than slowFailure and left no working connection holds the
  // endpoint off: further calls fail at once with that text and the time until which no new
  // attempt is made, so a silent server cannot freeze the caller. The first hold-off lasts
  // holdOff; each one after it, while the endpoint stays silent, twice the one before, at most
  // longestHoldOff; the first answer starts over.
  std::chrono::milliseconds slowFailure{1000};
  std::chrono::milliseconds holdOff{5000};
  std::chrono::milliseconds longestHoldOff{60000};
  // The hold-offs this engine shares with others that call the same endpoints; null: its own.
  std::shared_ptr<HoldOffs> holdOffs;
  // Budget for closing all sessions when the engine goes away.
  std::chrono::milliseconds closeTimeout{500};
  // Host names to addresses; empty for the system's resolver.
  transport::NameResolver resolver;
  // Every deadline, token renewal, slow failures, hold-off and the time the held-off text shows;
  // empty for the system's clocks.
  transport::EngineClock clock;
  SecurityOptions security;
  // Every step of every connection (Protokoll=1); empty: no trace, and nothing is formatted.
  transport::TraceSink trace;
};

}  // namespace opcua::client
