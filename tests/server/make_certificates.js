"use strict";
// Makes the server certificates the security tests serve with --certificate/--private-key:
//   node make_certificates.js DIR [--application-uri URI]
// Writes into DIR, each as <name>.pem (certificate), <name>.key.pem (its RSA 2048 key) and
// <name>.der (the certificate alone, DER, for a client's trusted or rejected folder):
//   ca         a test CA (self-signed, may sign certificates)
//   ca_issued  issued by ca, valid now, the server's application URI
//   self       self-signed, valid now, the server's application URI
//   expired    self-signed, the server's application URI, valid only in 2020
//   wrong_uri  self-signed, valid now, application URI urn:tervalo:SomeOtherServer
// ca_issued.pem holds the chain (leaf, then ca), as a server presents it. Prints "DONE".
const fs = require("node:fs");
const path = require("node:path");
const {
  CertificatePurpose,
  convertPEMtoDER,
  createCertificateFromCsr,
  createCertificateSigningRequest,
  createSelfSignedCertificate,
  generateKeyPair,
  privateKeyToPEM,
  x509,
} = require("node-opcua-crypto");

const DEFAULT_APPLICATION_URI = "urn:tervalo:TervaloTestServer";
const DAY_MS = 24 * 3600 * 1000;
const SIGNING = { name: "RSASSA-PKCS1-v1_5", hash: { name: "SHA-256" } };

function writeSet(dir, name, certificatePem, keyPem, chainPem = certificatePem) {
  fs.writeFileSync(path.join(dir, `${name}.pem`), chainPem);
  fs.writeFileSync(path.join(dir, `${name}.key.pem`), keyPem, { mode: 0o600 });
  fs.writeFileSync(path.join(dir, `${name}.der`), convertPEMtoDER(certificatePem));
}

async function selfSigned(dir, name, fields) {
  const keys = await generateKeyPair(2048);
  const { cert } = await createSelfSignedCertificate({ privateKey: keys.privateKey, ...fields });
  const { privPem } = await privateKeyToPEM(keys.privateKey);
  writeSet(dir, name, cert, privPem);
  return { keys, cert };
}

function server(applicationUri, notBefore, notAfter) {
  return {
    subject: "CN=TervaloTestServer/O=Tervalo Test",
    applicationUri,
    dns: ["localhost"],
    ip: ["127.0.0.1"],
    notBefore,
    notAfter,
    purpose: CertificatePurpose.ForApplication,
  };
}

async function main() {
  const args = process.argv.slice(2);
  const dir = args[0];
  if (!dir) {
    throw new Error("usage: make_certificates.js DIR [--application-uri URI]");
  }
  const uriFlag = args.indexOf("--application-uri");
  const applicationUri = uriFlag > 0 ? args[uriFlag + 1] : DEFAULT_APPLICATION_URI;
  fs.mkdirSync(dir, { recursive: true });
  const now = Date.now();
  // A little in the past, so a clock a few seconds behind still finds them valid.
  const from = new Date(now - DAY_MS);
  const until = new Date(now + 365 * DAY_MS);

  const ca = await selfSigned(dir, "ca", {
    subject: "CN=Tervalo Test CA/O=Tervalo Test",
    notBefore: from,
    notAfter: new Date(now + 3650 * DAY_MS),
    purpose: CertificatePurpose.ForCertificateAuthority,
  });
  await selfSigned(dir, "self", server(applicationUri, from, until));
  await selfSigned(
    dir,
    "expired",
    server(applicationUri, new Date("2020-01-01T00:00:00Z"), new Date("2020-12-31T00:00:00Z")),
  );
  await selfSigned(dir, "wrong_uri", server("urn:tervalo:SomeOtherServer", from, until));

  const leafKeys = await generateKeyPair(2048);
  const fields = server(applicationUri, from, until);
  const { csr } = await createCertificateSigningRequest({ privateKey: leafKeys.privateKey, ...fields });
  const caCertificate = new x509.X509Certificate(ca.cert);
  const { cert } = await createCertificateFromCsr({
    csr,
    issuerName: caCertificate.subjectName,
    issuerPublicKey: ca.keys.publicKey,
    signingKey: ca.keys.privateKey,
    signingAlgorithm: SIGNING,
    notBefore: from,
    notAfter: until,
    purpose: CertificatePurpose.ForApplication,
    ...fields,
  });
  const { privPem } = await privateKeyToPEM(leafKeys.privateKey);
  writeSet(dir, "ca_issued", cert, privPem, `${cert.trim()}\n${ca.cert.trim()}\n`);
  process.stdout.write("DONE\n");
}

main().catch((err) => {
  process.stderr.write(`make_certificates failed: ${err && err.stack ? err.stack : err}\n`);
  process.exit(1);
});
