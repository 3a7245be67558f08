"use strict";
// The test and demo servers must never reach beyond this machine. node-opcua asks the
// resolver for the host's fully qualified name at start-up (forward and reverse lookup);
// answer those from here so no query can leave the host, and refuse any outgoing
// connection to an address outside 127.0.0.0/8 and ::1.
const dns = require("node:dns");
const net = require("node:net");

const LOOPBACK_NAME = "localhost";

function isLoopback(address) {
  if (net.isIPv4(address)) {
    return address.startsWith("127.");
  }
  return address === "::1";
}

function answerLookup(hostname, options, callback) {
  const done = typeof options === "function" ? options : callback;
  const opts = typeof options === "object" && options !== null ? options : {};
  const address = net.isIP(hostname) ? hostname : "127.0.0.1";
  const family = net.isIPv6(address) ? 6 : 4;
  if (!isLoopback(address)) {
    process.nextTick(done, new Error(`lookup of ${hostname} refused: loopback only`));
    return;
  }
  if (opts.all) {
    process.nextTick(done, null, [{ address, family }]);
  } else {
    process.nextTick(done, null, address, family);
  }
}

function answerLookupService(address, port, callback) {
  process.nextTick(callback, null, LOOPBACK_NAME, String(port));
}

function guardConnect(original) {
  return function connect(...args) {
    const first = args[0];
    const host = typeof first === "object" && first !== null ? first.host : args[1];
    if (host !== undefined && net.isIP(host) && !isLoopback(host)) {
      throw new Error(`connection to ${host} refused: loopback only`);
    }
    return original.apply(this, args);
  };
}

// True for opc.tcp URLs whose host is 127.x.x.x, [::1] or localhost.
function isLoopbackUrl(url) {
  const match = /^opc\.tcp:\/\/(\[[^\]]*\]|[^:/]*)/i.exec(url);
  if (!match) {
    return false;
  }
  const host = match[1].replace(/^\[|\]$/g, "");
  return host.toLowerCase() === LOOPBACK_NAME || isLoopback(host);
}

function restrictToLoopback() {
  dns.lookup = answerLookup;
  dns.lookupService = answerLookupService;
  net.Socket.prototype.connect = guardConnect(net.Socket.prototype.connect);
}

module.exports = { restrictToLoopback, isLoopbackUrl };
