/*
 * Lists what servers offer without opening a session, and judges each endpoint by the configured
 * security options and the trust list. Connection::offer fetches the raw descriptions;
 * Client::discover calls it for the given URL and then for servers which that answer names, one
 * level deep, each over a Connection of its own. The describe step adds the choice's verdict, the
 * INI lines and the certificate's verdict. A failure at the first URL ends the call with an
 * exception, while a ClientError from a named server is stored in that server's entry.
 */
#include <chrono>
#include <filesystem>

#include "opcua/client/client.h"
#include "opcua/client/connection.h"
#include "opcua/client/open_failure.h"
#include "opcua/pki/certificate_path.h"
#include "opcua/pki/trust_check.h"
#include "opcua/services/discovery_service.h"
#include "opcua/session/endpoint_choice.h"
#include "opcua/transport/endpoint_url.h"

namespace opcua::client {
namespace {

using transport::Clock;

// What our trust list says of the certificate, without copying it anywhere.
std::string verdictOf(const pki::CertificateStore& store, const crypto::CertificateChain& chain,
                      const std::string& applicationUri, const std::string& host) {
  const crypto::Certificate& leaf = chain.leaf;
  std::string verdict = "vertraut";
  try {
    // Returning without an exception leaves the verdict at "vertraut"; a refusal arrives as a
    // StackError whose status picks the text.
    store.checkServerCertificate(chain, applicationUri, host, false);
  } catch (const StackError& e) {
    switch (codeBits(e.status())) {
      case status::BadCertificateUntrusted:
        // The status is the same whether or not the certificate was met before; a file under its
        // name in the rejected folder tells the two apart.
        verdict = std::filesystem::exists(store.rejectedFolder() / pki::rejectedFileName(leaf))
                      ? "abgelehnt"
                      : "unbekannt";
        break;
      case status::BadCertificateTimeInvalid:
        // One status covers both ends of the validity period, so an end still ahead means that the
        // period has not begun.
        verdict =
            leaf.notAfter() < std::chrono::system_clock::now() ? "abgelaufen" : "noch nicht gültig";
        break;
      default:
        verdict = statusCodeName(e.status());
    }
  }
  // The host name is checked apart from the status, so the remark can follow any verdict, as in
  // "abgelaufen, Hostname fehlt".
  if (pki::hostNameWarning(leaf, host)) verdict += ", Hostname fehlt";
  return verdict;
}

std::string tokenPolicyText(const UserTokenPolicy& token) {
  const std::string uri = token.securityPolicyUri.value_or("");
  // A token without a policy of its own relies on the channel's policy.
  if (uri.empty()) return "Kanal";
  const crypto::SecurityPolicy* policy = crypto::securityPolicyByUri(uri);
  // A policy we do not know is shown by its bare URI.
  return policy ? crypto::policyLabel(*policy) : uri;
}

bool offersAnonymous(const EndpointDescription& e) {
  for (const UserTokenPolicy& token : e.userIdentityTokens) {
    if (token.tokenType == UserTokenType::Anonymous) return true;
  }
  return false;
}

// The INI lines that make the endpoint choice take e; for a server apart from the configured
// one its address first.
std::vector<std::string> iniLinesOf(const EndpointDescription& e,
                                    const crypto::SecurityPolicy& policy, const std::string& url,
                                    bool elsewhere) {
  std::vector<std::string> lines;
  if (elsewhere) {
    const transport::EndpointUrl address = transport::parseEndpointUrl(url);
    lines.push_back("Host=" + address.host);
    lines.push_back("Port=" + std::to_string(address.port));
    // The path loses its first character, so "/a/b" is written as "a/b"; an empty path still gives
    // a line, with an empty value.
    lines.push_back("Server_Endpunkt=" +
                    (address.path.empty() ? std::string() : address.path.substr(1)));
  }
  lines.push_back(std::string("Sicherheit=") + securityModeName(e.securityMode));
  if (policy.id != crypto::SecurityPolicyId::None) {
    lines.push_back("SecurityPolicy=" + std::string(policy.name));
  }
  if (!offersAnonymous(e)) lines.push_back("Benutzer=…");
  return lines;
}

}  // namespace

Offer Connection::offer(Clock::time_point deadline) {
  // Null asks for security None, as no endpoint has been chosen yet.
  openChannel(nullptr, deadline);
  Offer offer;
  try {
    offer.endpoints = session_.endpoints(url_, deadline);
  } catch (const StackError& e) {
    // Client::discover catches OpenStepError here, so the failure has to carry its step.
    throw OpenStepError("GetEndpoints", e);
  }
  try {
    offer.servers = services::findServers(session_, url_, deadline);
  } catch (const StackError&) {
    // A server that does not take FindServers still told its endpoints.
  }
  // The channel goes first, since its closing message needs the socket still open.
  channel_.close(deadline);
  tcp_.close();
  reached_ = ConnectionState::Closed;
  return offer;
}

std::vector<OfferingServer> Client::discover(std::string_view url) {
  const auto offerAt = [this](const std::string& at) {
    Connection connection(at, options_, store_);
    try {
      // The deadline is taken anew for each URL, so a slow server uses up none of the next one's
      // time.
      return connection.offer(Clock::now() + options_.connectTimeout);
    } catch (const OpenStepError& e) {
      // The lambda has nothing to return on this path and relies on this call throwing.
      throwOpenFailure(at, e, options_.connectTimeout);
    }
  };
  const auto describe = [this](const std::string& at, const std::vector<EndpointDescription>& all,
                               bool elsewhere) {
    OfferingServer server;
    server.url = at;
    // The server's name and URI come from its first endpoint; an empty list leaves the defaults.
    if (!all.empty()) {
      server.applicationUri = all.front().server.applicationUri.value_or("");
      server.applicationName = all.front().server.applicationName.text.value_or("");
      server.applicationType = all.front().server.applicationType;
    }
    std::vector<std::string> verdicts;
    try {
      // The endpoint chosen is ignored: only the verdicts and the failure text are wanted. When
      // nothing fits, the endpoints are still listed below.
      session::chooseEndpoint(all, endpointWish(options_.security), &verdicts);
    } catch (const StackError& e) {
      server.noChoice = e.what();
    }
    const std::string host = transport::parseEndpointUrl(at).host;
    for (std::size_t i = 0; i < all.size(); ++i) {
      OfferedEndpoint offered;
      offered.endpoint = all[i];
      const EndpointDescription& e = all[i];
      // Verdicts belong to endpoints by index; there may be fewer of them when the choice threw.
      if (i < verdicts.size()) {
        // Only the text after the last separator is kept, or the whole verdict when there is none.
        const auto cut = verdicts[i].rfind(session::kVerdictSeparator);
        offered.verdict = cut == std::string::npos
                              ? verdicts[i]
                              : verdicts[i].substr(cut + session::kVerdictSeparator.size());
        // This compares display text, so it must stay the same as the word the endpoint choice
        // writes.
        offered.chosen = offered.verdict == "gewählt";
      }
      offered.mode = securityModeName(e.securityMode);
      for (const UserTokenPolicy& token : e.userIdentityTokens) {
        std::string text = session::userTokenTypeName(token.tokenType);
        if (token.tokenType != UserTokenType::Anonymous)
          text += " (" + tokenPolicyText(token) + ")";
        offered.userTokens.push_back(std::move(text));
      }
      if (const auto* policy = crypto::securityPolicyByUri(e.securityPolicyUri.value_or(""))) {
        offered.policyName = policy->name;
        offered.deprecated = policy->deprecated;
        offered.iniLines = iniLinesOf(e, *policy, at, elsewhere);
      }
      if (e.serverCertificate && !e.serverCertificate->empty()) {
        try {
          // An unreadable certificate spoils only its own verdict; the endpoint stays in the list.
          const auto chain = crypto::CertificateChain::fromDer(*e.serverCertificate);
          offered.certificateSubject = chain.leaf.subjectName();
          offered.certificateThumbprint = pki::thumbprintHex(chain.leaf);
          offered.certificateValidity = pki::validityText(chain.leaf);
          offered.certificateVerdict =
              verdictOf(store_, chain, e.server.applicationUri.value_or(""), host);
        } catch (const StackError& failure) {
          offered.certificateVerdict = "unlesbar: " + std::string(failure.what());
        }
      }
      server.endpoints.push_back(std::move(offered));
    }
    return server;
  };

  const std::string first(url);
  const Offer offer = offerAt(first);
  std::vector<OfferingServer> servers{describe(first, offer.endpoints, false)};
  // A discovery server names other servers in FindServers; a server names only itself there.
  const std::string& own = servers.front().applicationUri;
  for (const ApplicationDescription& named : offer.servers) {
    if (named.applicationUri.value_or("") == own ||
        named.applicationType == ApplicationType::DiscoveryServer) {
      continue;
    }
    std::string at;
    for (const UaString& discoveryUrl : named.discoveryUrls) {
      // The first opc.tcp URL in the server's order is taken; URLs of other transports are passed
      // over.
      if (discoveryUrl && discoveryUrl->starts_with("opc.tcp://")) {
        at = *discoveryUrl;
        break;
      }
    }
    OfferingServer server;
    server.url = at;
    server.applicationUri = named.applicationUri.value_or("");
    server.applicationName = named.applicationName.text.value_or("");
    server.applicationType = named.applicationType;
    if (at.empty()) {
      server.failure = "keine opc.tcp-Discovery-URL angegeben";
    } else {
      try {
        // Success replaces the whole entry. If offerAt throws, the assignment does not happen, and
        // the name and URI from FindServers stay beside the failure text.
        server = describe(at, offerAt(at).endpoints, true);
      } catch (const ClientError& e) {
        server.failure = e.what();
      }
    }
    servers.push_back(std::move(server));
  }
  return servers;
}

}  // namespace opcua::client
