"use strict";
// Builds, starts and stops a node-opcua server that listens on 127.0.0.1 only. By default it
// offers one endpoint: SecurityPolicy None, mode None, anonymous login; the options add secured
// endpoints, users, a certificate of the caller's choice.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { restrictToLoopback } = require("./loopback_only");
const { sendLogsToStderr } = require("./logs_to_stderr");

restrictToLoopback();
sendLogsToStderr();

const {
  OPCUAServer,
  OPCUACertificateManager,
  ServerSecureChannelLayer,
  SecurityPolicy,
  MessageSecurityMode,
  RegisterServerMethod,
} = require("node-opcua");

const HOST = "127.0.0.1";

// node-opcua revises a requested session timeout into [100 ms, 50 min] and offers no option
// to lower the ceiling, so clamp the request before the server sees it.
function capSessionTimeout(server, maxMs) {
  const original = server._on_CreateSessionRequest.bind(server);
  server._on_CreateSessionRequest = (message, channel) => {
    const request = message.request;
    const requested = request.requestedSessionTimeout || maxMs;
    request.requestedSessionTimeout = Math.min(requested, maxMs);
    return original(message, channel);
  };
}

// A client certificate the server has not seen is trusted at once (and kept in the PKI folder)
// unless rejectUnknown: then it lands in the server's rejected folder and the channel is refused.
function certificateManagers(pkiRoot, rejectUnknown) {
  return {
    serverCertificateManager: new OPCUACertificateManager({
      rootFolder: path.join(pkiRoot, "own"),
      automaticallyAcceptUnknownCertificate: !rejectUnknown,
    }),
    userCertificateManager: new OPCUACertificateManager({
      rootFolder: path.join(pkiRoot, "user"),
      automaticallyAcceptUnknownCertificate: !rejectUnknown,
    }),
  };
}

// User name logins from --user NAME:PASSWORD; any other name or password is refused
// (BadUserAccessDenied).
function userManager(users) {
  return {
    isValidUser: (name, password) => users.some((u) => u.name === name && u.password === password),
  };
}

// The certificate the server presents, for the caller to trust: DER of the leaf.
function exportCertificate(server, file) {
  fs.writeFileSync(file, server.getCertificate());
}

// name: application name (also names the PKI folder); populate(addressSpace) adds the nodes.
async function startLoopbackServer(options, name, populate) {
  const pkiRoot = options.pki || path.join(os.tmpdir(), `tervalo-pki-${name}`);
  const lifetime = options.maxChannelLifetimeMs;
  if (lifetime !== undefined && lifetime < ServerSecureChannelLayer.g_MinimumSecureTokenLifetime) {
    ServerSecureChannelLayer.g_MinimumSecureTokenLifetime = lifetime;
  }
  const server = new OPCUAServer({
    port: options.port,
    host: HOST,
    hostname: options.advertisedHost || HOST,
    resourcePath: options.path,
    securityPolicies: options.policies.map((name) => SecurityPolicy[name]),
    securityModes: options.modes.map((name) => MessageSecurityMode[name]),
    allowAnonymous: !options.noAnonymous,
    allowUnsecurePassword: options.allowUnsecurePassword,
    userManager: userManager(options.users),
    certificateFile: options.certificateFile,
    privateKeyFile: options.privateKeyFile,
    registerServerMethod: RegisterServerMethod.HIDDEN,
    defaultSecureTokenLifetime: lifetime,
    serverInfo: {
      applicationUri: `urn:tervalo:${name}`,
      productUri: `urn:tervalo:${name}`,
      applicationName: { text: name, locale: "en" },
    },
    ...certificateManagers(pkiRoot, options.rejectUnknownCertificates),
  });
  await server.initialize();
  if (options.exportCertificateFile) {
    exportCertificate(server, options.exportCertificateFile);
  }
  await populate(server.engine.addressSpace);
  if (options.sessionTimeoutMs !== undefined) {
    capSessionTimeout(server, options.sessionTimeoutMs);
  }
  await server.start();
  return server;
}

// Prints the line the launchers wait for, and shuts down cleanly on SIGTERM or SIGINT, and
// with stopWithStdin also when stdin ends: a launcher that dies takes its server with it.
function announceAndServe(server, options, onStop) {
  let stopping = false;
  const stop = async () => {
    if (stopping) {
      return;
    }
    stopping = true;
    if (onStop) {
      onStop();
    }
    await server.shutdown(0);
    process.exit(0);
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  if (options.stopWithStdin) {
    process.stdin.on("end", stop);
    process.stdin.on("error", stop);
    process.stdin.resume();
  }
  process.stdout.write(`READY ${options.port}\n`);
}

module.exports = { startLoopbackServer, announceAndServe };
