"use strict";
// Read latency of node-opcua's own client, for comparison with ours.
//   node bench/node/read_latency.js URL NODE N [MODE POLICY SERVER_CERTIFICATE]
// Connects (SecurityPolicy None, anonymous; or with the message security mode and policy given,
// trusting the server certificate in the DER file SERVER_CERTIFICATE), reads the Value
// attribute of NODE N times, one read in flight at a time, and prints the figures one per line
// as "name: value us".
// NODE may be given as nsu=URI;... : it is resolved once through the server's namespace array.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { performance } = require("node:perf_hooks");

const { isLoopbackUrl } = require("../../tests/server/lib/loopback_only");
const { opcua, resolveNodeId, percentile } = require("./reference_client");

const {
  OPCUAClient,
  OPCUACertificateManager,
  MessageSecurityMode,
  SecurityPolicy,
  AttributeIds,
  StatusCodes,
} = opcua;

function usage(message) {
  process.stderr.write(`${message}\nusage: node read_latency.js URL NODE N [MODE POLICY SERVER_CERTIFICATE]\n`);
  process.exit(2);
}

async function measure(session, nodeId, count) {
  const samples = new Float64Array(count);
  const cpuBefore = process.cpuUsage();
  for (let i = 0; i < count; i += 1) {
    const start = performance.now();
    const dataValue = await session.read({ nodeId, attributeId: AttributeIds.Value });
    samples[i] = (performance.now() - start) * 1000;
    if (dataValue.statusCode !== StatusCodes.Good) {
      throw new Error(`read ${i + 1} of ${nodeId} returned ${dataValue.statusCode.toString()}`);
    }
  }
  const cpu = process.cpuUsage(cpuBefore);
  samples.sort();
  return {
    median_us: percentile(samples, 0.5),
    p90_us: percentile(samples, 0.9),
    p99_us: percentile(samples, 0.99),
    max_us: samples[count - 1],
    cpu_us_per_read: (cpu.user + cpu.system) / count,
  };
}

// None, or the mode and policy given; the server's certificate is trusted for it, no other.
async function securityOf(mode, policy, serverCertificate) {
  const certificateManager = new OPCUACertificateManager({
    rootFolder: path.join(os.tmpdir(), "tervalo-pki-bench-client"),
  });
  if (mode === undefined) {
    return { securityMode: MessageSecurityMode.None, securityPolicy: SecurityPolicy.None, certificateManager };
  }
  if (!(mode in MessageSecurityMode) || !(policy in SecurityPolicy) || !serverCertificate) {
    usage(`unknown mode "${mode}" or policy "${policy}", or no server certificate`);
  }
  await certificateManager.initialize();
  await certificateManager.trustCertificate(fs.readFileSync(serverCertificate));
  return {
    securityMode: MessageSecurityMode[mode],
    securityPolicy: SecurityPolicy[policy],
    certificateManager,
  };
}

async function main() {
  const [url, nodeText, countText, mode, policy, serverCertificate] = process.argv.slice(2);
  if (!url || !nodeText || !countText) {
    usage("missing argument");
  }
  const count = Number(countText);
  if (!Number.isInteger(count) || count < 1 || count > 10000000) {
    usage(`N must be an integer from 1 to 10000000, got "${countText}"`);
  }
  if (!isLoopbackUrl(url)) {
    usage(`URL must name 127.0.0.1, [::1] or localhost, got "${url}"`);
  }
  const security = await securityOf(mode, policy, serverCertificate);
  const client = OPCUAClient.create({
    endpointMustExist: false,
    securityMode: security.securityMode,
    securityPolicy: security.securityPolicy,
    connectionStrategy: { maxRetry: 0 },
    clientCertificateManager: security.certificateManager,
  });
  await client.connect(url);
  try {
    const session = await client.createSession();
    const nodeId = await resolveNodeId(session, nodeText);
    const figures = await measure(session, nodeId, count);
    await session.close();
    for (const [name, value] of Object.entries(figures)) {
      process.stdout.write(`${name}: ${value.toFixed(1)} us\n`);
    }
  } finally {
    await client.disconnect();
  }
}

main().catch((err) => {
  process.stderr.write(`read_latency failed: ${err && err.message ? err.message : err}\n`);
  process.exit(1);
});
