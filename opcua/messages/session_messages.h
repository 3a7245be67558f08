/*
 * Declares the bodies a client and a server exchange to open, activate and close a session, with
 * the signature and identity structures inside them. The structs hold data only; the generic
 * encode and decode in structure.h walk the list in each TERVALO_STRUCTURE. That list, not the
 * order of declaration, sets the order on the wire, so a field missing from it compiles but never
 * travels. A session is created first, then activated with a signature and a user identity, and
 * closed at the end.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "opcua/messages/endpoint_messages.h"
#include "opcua/messages/headers.h"

// CreateSession, ActivateSession and CloseSession (OPC 10000-4, 5.6).
namespace opcua {

struct SignedSoftwareCertificate {
  UaByteString certificateData;
  UaByteString signature;
  TERVALO_STRUCTURE(SignedSoftwareCertificate, 346, certificateData, signature);
};

// Used in both directions: the server signs in CreateSessionResponse, the client in
// ActivateSessionRequest.
struct SignatureData {
  UaString algorithm;
  UaByteString signature;
  TERVALO_STRUCTURE(SignatureData, 458, algorithm, signature);
};

struct CreateSessionRequest {
  RequestHeader requestHeader;
  ApplicationDescription clientDescription;
  UaString serverUri;
  UaString endpointUrl;
  UaString sessionName;
  UaByteString clientNonce;
  UaByteString clientCertificate;
  double requestedSessionTimeout = 0.0;  // milliseconds
  std::uint32_t maxResponseMessageSize = 0;
  TERVALO_STRUCTURE(CreateSessionRequest, 461, requestHeader, clientDescription, serverUri,
                    endpointUrl, sessionName, clientNonce, clientCertificate,
                    requestedSessionTimeout, maxResponseMessageSize);
};

struct CreateSessionResponse {
  ResponseHeader responseHeader;
  NodeId sessionId;
  NodeId authenticationToken;
  // The server may change the timeout asked for, so the client has to keep the session alive by
  // this value.
  double revisedSessionTimeout = 0.0;
  UaByteString serverNonce;
  UaByteString serverCertificate;
  std::vector<EndpointDescription> serverEndpoints;
  std::vector<SignedSoftwareCertificate> serverSoftwareCertificates;
  SignatureData serverSignature;
  std::uint32_t maxRequestMessageSize = 0;
  TERVALO_STRUCTURE(CreateSessionResponse, 464, responseHeader, sessionId, authenticationToken,
                    revisedSessionTimeout, serverNonce, serverCertificate, serverEndpoints,
                    serverSoftwareCertificates, serverSignature, maxRequestMessageSize);
};

// The identity of a user who gives none (OPC 10000-4, 7.36.3).
struct AnonymousIdentityToken {
  UaString policyId;
  TERVALO_STRUCTURE(AnonymousIdentityToken, 321, policyId);
};

// A user name and its password, encrypted as the token policy says (OPC 10000-4, 7.36.4).
struct UserNameIdentityToken {
  UaString policyId;
  UaString userName;
  UaByteString password;
  UaString encryptionAlgorithm;
  TERVALO_STRUCTURE(UserNameIdentityToken, 324, policyId, userName, password, encryptionAlgorithm);
};

struct ActivateSessionRequest {
  RequestHeader requestHeader;
  SignatureData clientSignature;
  std::vector<SignedSoftwareCertificate> clientSoftwareCertificates;
  std::vector<UaString> localeIds;
  // Wrapped because the kind of token varies: toExtensionObject gives an anonymous token type id
  // 321 and a user name token 324, which tells the receiver how to read the body.
  ExtensionObject userIdentityToken;
  SignatureData userTokenSignature;
  TERVALO_STRUCTURE(ActivateSessionRequest, 467, requestHeader, clientSignature,
                    clientSoftwareCertificates, localeIds, userIdentityToken, userTokenSignature);
};

struct ActivateSessionResponse {
  ResponseHeader responseHeader;
  // The next ActivateSession signature covers this nonce, so the client must keep the latest one.
  UaByteString serverNonce;
  std::vector<StatusCode> results;
  std::vector<DiagnosticInfo> diagnosticInfos;
  TERVALO_STRUCTURE(ActivateSessionResponse, 470, responseHeader, serverNonce, results,
                    diagnosticInfos);
};

struct CloseSessionRequest {
  RequestHeader requestHeader;
  // With false the subscriptions outlive the session and can be moved to another one by
  // TransferSubscriptions.
  bool deleteSubscriptions = true;
  TERVALO_STRUCTURE(CloseSessionRequest, 473, requestHeader, deleteSubscriptions);
};

struct CloseSessionResponse {
  ResponseHeader responseHeader;
  TERVALO_STRUCTURE(CloseSessionResponse, 476, responseHeader);
};

}  // namespace opcua
