// Reference results from node-opcua-crypto (and Node's crypto where it has no helper), to
// cross-check our cryptography against an independent implementation.
//   node crypto_reference.js vectors                 key derivation, HMAC, AES lines
//   node crypto_reference.js rsa <key.pem> <data> <pkcs1 sig> <pss sig> <oaep1> <oaep256>
//                                                    checks ours, prints its own (hex fields)
//   node --security-revert=CVE-2023-46809 crypto_reference.js rsa-sha1 <key.pem> <data>
//        <sha1 sig> <pkcs1 v1.5 cipher>              the same for the older policies' RSA
//   node crypto_reference.js cert <file.der>         fields of a certificate, "name value"
//   node crypto_reference.js make-certs <folder>     certificates for the trust checks (DER),
//                                                    printed as "<file> <thumbprint>"
// Every output line is "<kind> <field> ...", bytes as hex ("-" for none).
"use strict";
const fs = require("fs");
const path = require("path");
const nodeCrypto = require("crypto");
const { createRequire } = require("module");
const load = createRequire(path.join(__dirname, "../../server/package.json"));
const oc = load("node-opcua-crypto");

// Empty bytes print as "-", so that every line keeps its fields.
const hex = (b) => (b.length ? Buffer.from(b).toString("hex") : "-");
const pattern = (length, start, step) =>
  Buffer.from(Array.from({ length }, (_, i) => (start + i * step) & 0xff));

// The policies as OPC 10000-7 lists them: signing key and AES key lengths, the hash of the
// key derivation and of the chunk signature.
const sha256 = { signatureLength: 32, sha1or256: "SHA256" };
const sha1 = { signatureLength: 20, sha1or256: "SHA1" };
const policies = [
  { name: "Basic256Sha256", signingKeyLength: 32, encryptingKeyLength: 32, algorithm: "aes-256-cbc", ...sha256 },
  { name: "Aes128_Sha256_RsaOaep", signingKeyLength: 32, encryptingKeyLength: 16, algorithm: "aes-128-cbc", ...sha256 },
  { name: "Aes256_Sha256_RsaPss", signingKeyLength: 32, encryptingKeyLength: 32, algorithm: "aes-256-cbc", ...sha256 },
  { name: "Basic256", signingKeyLength: 24, encryptingKeyLength: 32, algorithm: "aes-256-cbc", ...sha1 },
  { name: "Basic128Rsa15", signingKeyLength: 16, encryptingKeyLength: 16, algorithm: "aes-128-cbc", ...sha1 },
];

function vectors() {
  const lines = [];
  const secret = pattern(32, 0x10, 7);
  const seed = pattern(32, 0x80, 3);
  for (const length of [1, 32, 33, 64, 80, 100]) {
    const out = oc.makePseudoRandomBuffer(secret, seed, length, "SHA256");
    lines.push(`psha256 ${hex(secret)} ${hex(seed)} ${length} ${hex(out)}`);
    const out1 = oc.makePseudoRandomBuffer(secret, seed, length, "SHA1");
    lines.push(`psha1 ${hex(secret)} ${hex(seed)} ${length} ${hex(out1)}`);
  }
  const clientNonce = pattern(32, 1, 1);
  const serverNonce = pattern(32, 0xfe, -5);
  for (const p of policies) {
    const options = { ...p, encryptingBlockSize: 16 };
    // Client keys: server nonce as secret, client nonce as seed; the server's the reverse.
    for (const [side, s, d] of [["client", serverNonce, clientNonce], ["server", clientNonce, serverNonce]]) {
      const k = oc.computeDerivedKeys(s, d, options);
      lines.push(`keys ${p.name} ${side} ${hex(s)} ${hex(d)} ${hex(k.signingKey)} ` +
        `${hex(k.encryptingKey)} ${hex(k.initializationVector)}`);
      const plain = pattern(64, 0x41, 1);
      const cipher = oc.encryptBufferWithDerivedKeys(plain, k);
      const mac = oc.makeMessageChunkSignatureWithDerivedKeys(plain, k);
      lines.push(`aes ${hex(k.encryptingKey)} ${hex(k.initializationVector)} ${hex(plain)} ${hex(cipher)}`);
      lines.push(`${p.sha1or256 === "SHA1" ? "hmacsha1" : "hmac"} ${hex(k.signingKey)} ${hex(plain)} ${hex(mac)}`);
    }
  }
  const hmacCases = [
    [pattern(20, 0x0b, 0), Buffer.from("Hi There")],
    [pattern(131, 0xaa, 0), pattern(1000, 0, 1)],  // a key longer than the hash block
    [Buffer.alloc(0), Buffer.from("no key")],
  ];
  for (const [key, data] of hmacCases) {
    const mac = nodeCrypto.createHmac("sha256", key).update(data).digest();
    lines.push(`hmac ${hex(key)} ${hex(data)} ${hex(mac)}`);
    const mac1 = nodeCrypto.createHmac("sha1", key).update(data).digest();
    lines.push(`hmacsha1 ${hex(key)} ${hex(data)} ${hex(mac1)}`);
  }
  return lines;
}

// RSA-SHA1 signatures and PKCS#1 v1.5 encryption (Basic256, Basic128Rsa15). Node 20 decrypts
// PKCS#1 v1.5 only when started with --security-revert=CVE-2023-46809.
function rsaSha1(keyFile, dataHex, sha1Hex, rsa15Hex) {
  const pem = fs.readFileSync(keyFile, "utf8");
  const privateKey = oc.makePrivateKeyFromPem(pem);
  const publicKey = nodeCrypto.createPublicKey(pem).export({ type: "spki", format: "pem" });
  const keyBytes = oc.rsaLengthPrivateKey(privateKey);
  const data = Buffer.from(dataHex, "hex");
  const lines = [];
  const ok = oc.verifyMessageChunkSignature(data, Buffer.from(sha1Hex, "hex"), {
    algorithm: "RSA-SHA1", publicKey });
  lines.push(`verified sha1 ${ok}`);
  const plain = oc.privateDecrypt_long(Buffer.from(rsa15Hex, "hex"), privateKey, keyBytes,
    oc.RSA_PKCS1_PADDING);
  lines.push(`decrypted rsa15 ${hex(plain)}`);
  lines.push(`signed sha1 ${hex(oc.makeMessageChunkSignature(data, { algorithm: "RSA-SHA1", privateKey }))}`);
  lines.push(`encrypted rsa15 ${hex(oc.publicEncrypt_long(data, publicKey, keyBytes, 11,
    oc.RSA_PKCS1_PADDING))}`);
  return lines;
}

function rsa(keyFile, dataHex, pkcs1Hex, pssHex, oaep1Hex, oaep256Hex) {
  const pem = fs.readFileSync(keyFile, "utf8");
  const privateKey = oc.makePrivateKeyFromPem(pem);
  const publicKey = nodeCrypto.createPublicKey(pem).export({ type: "spki", format: "pem" });
  const keyBytes = oc.rsaLengthPrivateKey(privateKey);
  const data = Buffer.from(dataHex, "hex");
  const pss = { padding: nodeCrypto.constants.RSA_PKCS1_PSS_PADDING, saltLength: 32 };
  const oaep256 = { padding: nodeCrypto.constants.RSA_PKCS1_OAEP_PADDING, oaepHash: "sha256" };

  const lines = [];
  const pkcs1Ok = oc.verifyMessageChunkSignature(data, Buffer.from(pkcs1Hex, "hex"), {
    algorithm: "RSA-SHA256", publicKey });
  const pssOk = nodeCrypto.verify("sha256", data, { key: publicKey, ...pss }, Buffer.from(pssHex, "hex"));
  lines.push(`verified pkcs1 ${pkcs1Ok}`, `verified pss ${pssOk}`);

  const oaep1 = oc.privateDecrypt_long(Buffer.from(oaep1Hex, "hex"), privateKey, keyBytes,
    oc.RSA_PKCS1_OAEP_PADDING);
  lines.push(`decrypted sha1 ${hex(oaep1)}`);
  const blocks256 = [];
  const cipher256 = Buffer.from(oaep256Hex, "hex");
  for (let i = 0; i < cipher256.length; i += keyBytes) {
    blocks256.push(nodeCrypto.privateDecrypt({ key: pem, ...oaep256 }, cipher256.subarray(i, i + keyBytes)));
  }
  lines.push(`decrypted sha256 ${hex(Buffer.concat(blocks256))}`);

  const theirPkcs1 = oc.makeMessageChunkSignature(data, { algorithm: "RSA-SHA256", privateKey });
  const theirPss = nodeCrypto.sign("sha256", data, { key: pem, ...pss });
  lines.push(`signed pkcs1 ${hex(theirPkcs1)}`, `signed pss ${hex(theirPss)}`);

  lines.push(`encrypted sha1 ${hex(oc.publicEncrypt_long(data, publicKey, keyBytes, 42,
    oc.RSA_PKCS1_OAEP_PADDING))}`);
  const plain256 = keyBytes - 66;
  const out256 = [];
  for (let i = 0; i < data.length; i += plain256) {
    out256.push(nodeCrypto.publicEncrypt({ key: publicKey, ...oaep256 }, data.subarray(i, i + plain256)));
  }
  lines.push(`encrypted sha256 ${hex(Buffer.concat(out256))}`);
  return lines;
}

function cert(file) {
  const der = fs.readFileSync(file);
  const tbs = oc.exploreCertificate(der).tbsCertificate;
  const ext = tbs.extensions || {};
  const san = ext.subjectAltName || {};
  const usage = ext.keyUsage || {};
  const extUsage = ext.extKeyUsage || {};
  const lines = [
    `commonName ${tbs.subject.commonName}`,
    `uri ${(san.uniformResourceIdentifier || []).join(",")}`,
    `dns ${(san.dNSName || []).join(",")}`,
    `ip ${(san.iPAddress || []).join(",")}`,
    `notBefore ${Math.round(new Date(tbs.validity.notBefore).getTime() / 1000)}`,
    `notAfter ${Math.round(new Date(tbs.validity.notAfter).getTime() / 1000)}`,
    `ca ${Boolean(ext.basicConstraints && ext.basicConstraints.cA)}`,
    `signatureAlgorithm ${tbs.signature.identifier}`,
    `selfSigned ${oc.verifyCertificateSignature(der, der)}`,
    `thumbprint ${hex(oc.makeSHA1Thumbprint(der))}`,
    `publicKeyBits ${oc.exploreCertificateInfo(der).publicKeyLength * 8}`,
  ];
  for (const bit of ["digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment", "keyCertSign"]) {
    lines.push(`${bit} ${Boolean(usage[bit])}`);
  }
  for (const purpose of ["serverAuth", "clientAuth"]) lines.push(`${purpose} ${Boolean(extUsage[purpose])}`);
  return lines;
}

const day = 24 * 3600 * 1000;

// What the trust checks meet: a self-signed server certificate, a CA and one it issued,
// one issued by another key under the CA's name, certificates outside their validity, one
// without key usage, one issued by an expired CA.
async function makeCerts(folder) {
  const now = Date.now();
  const write = (name, der) => {
    const bytes = Buffer.from(der instanceof ArrayBuffer ? der : der.rawData);
    fs.writeFileSync(path.join(folder, name), bytes);
    return `${name} ${hex(oc.makeSHA1Thumbprint(bytes))}`;
  };
  const app = oc.CertificatePurpose.ForApplication;
  const selfSigned = async (subject, uri, notBefore, notAfter, purpose = app) => {
    const keys = await oc.generateKeyPair(2048);
    const made = await oc.createSelfSignedCertificate({
      privateKey: keys.privateKey, subject, applicationUri: uri, dns: ["localhost"],
      notBefore: new Date(notBefore), notAfter: new Date(notAfter), purpose });
    return { keys, der: made.der, subject };
  };
  const issue = async (ca, subject, uri) => {
    const keys = await oc.generateKeyPair(2048);
    const { csr } = await oc.createCertificateSigningRequest({
      privateKey: keys.privateKey, subject, applicationUri: uri, dns: ["localhost"], purpose: app });
    const made = await oc.createCertificateFromCsr({
      csr, issuerName: ca.der.subject, issuerPublicKey: ca.keys.publicKey,
      signingKey: ca.keys.privateKey, signingAlgorithm: { name: "RSASSA-PKCS1-v1_5", hash: "SHA-256" },
      notBefore: new Date(now - day), validity: 365, purpose: app, dns: ["localhost"],
      applicationUri: uri });
    return made.der;
  };
  // Valid "for ever" as RFC 5280, 4.1.2.5 puts it: beyond what a 64-bit nanosecond clock holds.
  const ca = await selfSigned("CN=Test CA", "", now - day, Date.UTC(9999, 11, 31, 23, 59, 59),
    oc.CertificatePurpose.ForCertificateAuthority);
  const expiredCa = await selfSigned("CN=Old CA", "", now - 400 * day, now - 10 * day,
    oc.CertificatePurpose.ForCertificateAuthority);
  const lines = [
    write("server.der", (await selfSigned("CN=Test Server", "urn:test:server", now - day, now + 365 * day)).der),
    write("ca.der", ca.der),
    write("issued.der", await issue(ca, "CN=Issued Server", "urn:test:issued")),
    write("expired.der", (await selfSigned("CN=Expired", "urn:test:expired", now - 40 * day, now - day)).der),
    write("future.der", (await selfSigned("CN=Future", "urn:test:future", now + 10 * day, now + 40 * day)).der),
    write("old-ca.der", expiredCa.der),
  ];
  // Named like the CA above, but another key signed it.
  const impostor = await selfSigned("CN=Test CA", "", now - day, now + 365 * day,
    oc.CertificatePurpose.ForCertificateAuthority);
  lines.push(write("forged.der", await issue(impostor, "CN=Forged Server", "urn:test:forged")));
  // The validity of an issued certificate is not checked against its CA's when it is made.
  lines.push(write("issued-by-old-ca.der", await issue(expiredCa, "CN=Late Server", "urn:test:late")));
  const keys = await oc.generateKeyPair(2048);
  const bare = await oc.x509.X509CertificateGenerator.createSelfSigned({
    name: "CN=No Key Usage", notBefore: new Date(now - day), notAfter: new Date(now + 30 * day),
    keys, signingAlgorithm: { name: "RSASSA-PKCS1-v1_5", hash: "SHA-256" },
    extensions: [new oc.x509.SubjectAlternativeNameExtension([{ type: "url", value: "urn:test:bare" }])],
  }, oc.getCrypto());
  lines.push(write("no-key-usage.der", bare.rawData));
  return lines;
}

const [command, ...args] = process.argv.slice(2);
const commands = { vectors, rsa, "rsa-sha1": rsaSha1, cert, "make-certs": makeCerts };
if (!commands[command]) {
  console.error(`unknown command ${command}`);
  process.exit(2);
}
Promise.resolve(commands[command](...args)).then(
  (lines) => console.log(lines.join("\n")),
  (error) => {
    console.error(error);
    process.exit(1);
  });
