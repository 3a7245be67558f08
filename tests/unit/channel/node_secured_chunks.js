// Secured chunks as node-opcua, an independent OPC UA implementation, builds and reads them.
//   node node_secured_chunks.js <request file>
// The request file holds requests of "key value" lines, each beginning with its "op" line; the
// answers follow in the same order on stdout, "key value" lines (hex for bytes), each ended by
// a line "done". Operations:
//   keys              the derived keys of both sides from clientNonce and serverNonce
//   symmetricSeal     body as MSG chunks secured with the keys of side (client or server)
//   asymmetricSeal    body as one OPN chunk signed with senderKey, encrypted for receiverCert
//   asymmetricOpen    chunk, an OPN chunk for receiverKey from senderCert: its headers and body
"use strict";
const fs = require("fs");
const nodeCrypto = require("crypto");
const path = require("path");
const { createRequire } = require("module");
const load = createRequire(path.join(__dirname, "../../server/package.json"));

const channel = load("node-opcua-secure-channel");
const { BinaryStream } = load("node-opcua-binary-stream");
const { makeSHA1Thumbprint } = load("node-opcua-crypto");
const { readMessageHeader } = load("node-opcua-chunkmanager");
const { AsymmetricAlgorithmSecurityHeader, SymmetricAlgorithmSecurityHeader } = load(
  "node-opcua-service-secure-channel",
);

const modes = { Sign: 2, SignAndEncrypt: 3 };

function readRequests(file) {
  const requests = [];
  for (const line of fs.readFileSync(file, "utf8").split("\n")) {
    const at = line.indexOf(" ");
    if (at <= 0) continue;
    const key = line.slice(0, at);
    if (key === "op") requests.push({});
    requests[requests.length - 1][key] = line.slice(at + 1);
  }
  return requests;
}

const hex = (text) => Buffer.from(text || "", "hex");
const factoryOf = (request) => channel.getCryptoFactory(channel.coerceSecurityPolicy(request.policy));
const certificate = (file) => fs.readFileSync(file);
// node-opcua keeps a private key as { hidden: KeyObject }.
const privateKey = (file) => ({ hidden: nodeCrypto.createPrivateKey(fs.readFileSync(file)) });

function publicKeyOfCertificate(der) {
  return new nodeCrypto.X509Certificate(der).publicKey.export({ type: "spki", format: "pem" });
}

function derivedKeys(request) {
  return channel.computeDerivedKeys(factoryOf(request), hex(request.serverNonce), hex(request.clientNonce));
}

function keys(request, out) {
  const k = derivedKeys(request);
  for (const [side, set] of [["client", k.derivedClientKeys], ["server", k.derivedServerKeys]]) {
    out.push(`${side}SigningKey ${set.signingKey.toString("hex")}`);
    out.push(`${side}EncryptingKey ${set.encryptingKey.toString("hex")}`);
    out.push(`${side}Iv ${set.initializationVector.toString("hex")}`);
  }
}

// Runs node-opcua's chunk manager over body and collects the chunks it emits.
function chunked(request, msgType, securityHeader, securityOptions, out) {
  const sequence = new channel.SequenceNumberGenerator();
  for (let n = 1; n < Number(request.sequenceNumber); ++n) sequence.next();
  const options = {
    ...securityOptions,
    chunkSize: Number(request.chunkSize),
    requestId: Number(request.requestId),
    sequenceHeaderSize: 8,
  };
  const manager = new channel.SecureMessageChunkManager(
    modes[request.mode],
    msgType,
    Number(request.channelId),
    options,
    securityHeader,
    sequence,
  );
  manager.on("chunk", (chunk) => out.push(`chunk ${Buffer.from(chunk).toString("hex")}`));
  manager.write(hex(request.body));
  manager.end();
}

function symmetricSeal(request, out) {
  const k = derivedKeys(request);
  const side = request.side === "server" ? k.derivedServerKeys : k.derivedClientKeys;
  const options = channel.getOptionsForSymmetricSignAndEncrypt(modes[request.mode], side);
  const header = new SymmetricAlgorithmSecurityHeader({ tokenId: Number(request.tokenId) });
  chunked(request, "MSG", header, options, out);
}

function asymmetricSeal(request, out) {
  const factory = factoryOf(request);
  const senderKey = privateKey(request.senderKey);
  const receiverCert = certificate(request.receiverCert);
  const receiverKey = publicKeyOfCertificate(receiverCert);
  const receiverKeyLength = new nodeCrypto.X509Certificate(receiverCert).publicKey
    .asymmetricKeyDetails.modulusLength / 8;
  const header = new AsymmetricAlgorithmSecurityHeader({
    securityPolicyUri: factory.securityPolicy,
    senderCertificate: certificate(request.senderCert),
    receiverCertificateThumbprint: makeSHA1Thumbprint(receiverCert),
  });
  const options = {
    signatureLength: nodeCrypto.createPrivateKey(fs.readFileSync(request.senderKey))
      .asymmetricKeyDetails.modulusLength / 8,
    signBufferFunc: (chunk) => factory.asymmetricSign(chunk, senderKey),
    cipherBlockSize: receiverKeyLength,
    plainBlockSize: receiverKeyLength - factory.blockPaddingSize,
    encryptBufferFunc: (chunk) => factory.asymmetricEncrypt(chunk, receiverKey),
  };
  chunked(request, "OPN", header, options, out);
}

function asymmetricOpen(request, out) {
  const factory = factoryOf(request);
  const receiverKey = privateKey(request.receiverKey);
  const receiverKeyLength = nodeCrypto.createPrivateKey(fs.readFileSync(request.receiverKey))
    .asymmetricKeyDetails.modulusLength / 8;
  const chunk = hex(request.chunk);
  const stream = new BinaryStream(chunk);
  const messageHeader = readMessageHeader(stream);
  if (messageHeader.length !== chunk.length) throw new Error("message size " + messageHeader.length);
  out.push(`messageType ${messageHeader.msgType}${messageHeader.isFinal}`);
  out.push(`channelId ${stream.readUInt32()}`);
  const header = new AsymmetricAlgorithmSecurityHeader();
  header.decode(stream);
  out.push(`policyUri ${header.securityPolicyUri}`);
  out.push(`senderCertificate ${header.senderCertificate.toString("hex")}`);
  out.push(`receiverThumbprint ${header.receiverCertificateThumbprint.toString("hex")}`);
  const headerEnd = stream.length;
  const cipher = chunk.subarray(headerEnd);
  if (cipher.length % receiverKeyLength !== 0) throw new Error("cipher text of " + cipher.length);
  const plain = factory.asymmetricDecrypt(cipher, receiverKey);
  const whole = Buffer.concat([chunk.subarray(0, headerEnd), plain]);
  const { signatureIsOK, signatureLength } = channel.asymmetricVerifyChunk(
    factory,
    whole,
    certificate(request.senderCert),
  );
  out.push(`signature ${signatureIsOK ? "ok" : "bad"}`);
  // Footer: PaddingSize, padding, ExtraPaddingSize when the encrypting key exceeds 2048 bits.
  const padded = whole.subarray(headerEnd, whole.length - signatureLength);
  const extra = receiverKeyLength > 256;
  const low = padded[padded.length - (extra ? 2 : 1)];
  const size = low + (extra ? padded[padded.length - 1] * 256 : 0);
  const start = padded.length - (extra ? 2 : 1) - size;
  for (let i = start; i <= start + size; ++i) {
    if (padded[i] !== low) throw new Error("padding byte " + i);
  }
  out.push(`padding ${size}`);
  const body = new BinaryStream(padded.subarray(0, start));
  out.push(`sequenceNumber ${body.readUInt32()}`);
  out.push(`requestId ${body.readUInt32()}`);
  out.push(`body ${padded.subarray(8, start).toString("hex")}`);
}

const operations = { keys, symmetricSeal, asymmetricSeal, asymmetricOpen };
const out = [];
for (const request of readRequests(process.argv[2])) {
  operations[request.op](request, out);
  out.push("done");
}
process.stdout.write(out.join("\n") + "\n");
