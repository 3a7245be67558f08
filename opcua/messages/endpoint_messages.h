/*
 * Declares the discovery messages, with which a client learns what servers exist and how each
 * endpoint can be reached and secured. The descriptions nest: an endpoint contains its application
 * and its list of user token policies. A change to a nested structure therefore shifts the bytes
 * of each message that contains it.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "opcua/messages/enums.h"
#include "opcua/messages/headers.h"

// GetEndpoints, FindServers and the descriptions they return (OPC 10000-4, 5.4 and 7).
namespace opcua {

// Used both inside EndpointDescription and as the element of FindServersResponse.
struct ApplicationDescription {
  UaString applicationUri;
  UaString productUri;
  LocalizedText applicationName;
  ApplicationType applicationType = ApplicationType::Client;
  UaString gatewayServerUri;
  UaString discoveryProfileUri;
  std::vector<UaString> discoveryUrls;
  TERVALO_STRUCTURE(ApplicationDescription, 310, applicationUri, productUri, applicationName,
                    applicationType, gatewayServerUri, discoveryProfileUri, discoveryUrls);
};

// One way to log on at an endpoint. The client repeats policyId in the identity token it sends
// when activating a session; issuedTokenType and issuerEndpointUrl matter for IssuedToken.
struct UserTokenPolicy {
  UaString policyId;
  UserTokenType tokenType = UserTokenType::Anonymous;
  UaString issuedTokenType;
  UaString issuerEndpointUrl;
  UaString securityPolicyUri;
  TERVALO_STRUCTURE(UserTokenPolicy, 306, policyId, tokenType, issuedTokenType, issuerEndpointUrl,
                    securityPolicyUri);
};

struct EndpointDescription {
  UaString endpointUrl;
  ApplicationDescription server;
  UaByteString serverCertificate;
  // The default None is the number 1; a zero on the wire would be Invalid.
  MessageSecurityMode securityMode = MessageSecurityMode::None;
  UaString securityPolicyUri;
  std::vector<UserTokenPolicy> userIdentityTokens;
  UaString transportProfileUri;
  // Ranks the endpoints of one server against each other, so levels from different servers cannot
  // be compared.
  std::uint8_t securityLevel = 0;
  TERVALO_STRUCTURE(EndpointDescription, 314, endpointUrl, server, serverCertificate, securityMode,
                    securityPolicyUri, userIdentityTokens, transportProfileUri, securityLevel);
};

// Empty localeIds and profileUris ask for no particular language and no filtering by transport.
struct GetEndpointsRequest {
  RequestHeader requestHeader;
  UaString endpointUrl;
  std::vector<UaString> localeIds;
  std::vector<UaString> profileUris;
  TERVALO_STRUCTURE(GetEndpointsRequest, 428, requestHeader, endpointUrl, localeIds, profileUris);
};

struct GetEndpointsResponse {
  ResponseHeader responseHeader;
  std::vector<EndpointDescription> endpoints;
  TERVALO_STRUCTURE(GetEndpointsResponse, 431, responseHeader, endpoints);
};

// FindServers (OPC 10000-4, 5.4.2): the servers a discovery server knows.
struct FindServersRequest {
  RequestHeader requestHeader;
  UaString endpointUrl;
  std::vector<UaString> localeIds;
  std::vector<UaString> serverUris;
  TERVALO_STRUCTURE(FindServersRequest, 422, requestHeader, endpointUrl, localeIds, serverUris);
};

// Not an alternative of AnyResponse, so decodeAnyResponse does not yield this type.
struct FindServersResponse {
  ResponseHeader responseHeader;
  std::vector<ApplicationDescription> servers;
  TERVALO_STRUCTURE(FindServersResponse, 425, responseHeader, servers);
};

}  // namespace opcua
