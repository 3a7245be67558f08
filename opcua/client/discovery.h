#pragma once

#include <optional>
#include <string>
#include <vector>

#include "opcua/messages/endpoint_messages.h"

namespace opcua::client {

// One endpoint a server offers, with what our trust list and our endpoint choice say of it.
struct OfferedEndpoint {
  EndpointDescription endpoint;
  // The server certificate's subject, SHA-1 thumbprint (hex), validity; empty without one.
  std::string certificateSubject;
  std::string certificateThumbprint;
  std::string certificateValidity;
  // "vertraut", "abgelehnt", "unbekannt", "abgelaufen", or the status that refused it; with
  // ", Hostname fehlt" where the URL's host is not among its names. Empty without one.
  std::string certificateVerdict;
  // "None", "Sign", "SignAndEncrypt".
  std::string mode;
  // The policy's name, empty for one we do not speak, and whether it is deprecated.
  std::string policyName;
  bool deprecated = false;
  // Each login it takes, with the policy of its own that secures a password, e.g. "Anonym",
  // "Benutzername (Basic256Sha256)"; "(Kanal)" where the channel's policy does.
  std::vector<std::string> userTokens;
  // The INI lines that choose this endpoint, e.g. "Sicherheit=Sign", "SecurityPolicy=Basic256",
  // "Benutzer=…" where it takes no anonymous login; empty for one we cannot use.
  std::vector<std::string> iniLines;
  // What the endpoint choice makes of it under the configured keys, and whether it is the one.
  std::string verdict;
  bool chosen = false;
};

// A server and its endpoints: the one at the configured URL first, then those a discovery
// server there names.
struct OfferingServer {
  std::string url;  // where its endpoints were asked for
  std::string applicationUri;
  std::string applicationName;
  ApplicationType applicationType = ApplicationType::Server;
  std::vector<OfferedEndpoint> endpoints;
  // Set when the choice under the configured keys failed for this server (nothing fits, or a
  // key has a value it does not take).
  std::string noChoice;
  // Set when a named server could not be asked (the same text as a tick's failure).
  std::string failure;
};

}  // namespace opcua::client
