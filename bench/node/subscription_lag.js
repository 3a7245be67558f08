"use strict";
// Write-to-notification lag of node-opcua's own client, for comparison with ours.
//   node bench/node/subscription_lag.js URL NODE N INTERVAL_MS [SAMPLES_FILE]
// Connects (SecurityPolicy None, anonymous), subscribes to the Value of NODE (an Int32) with
// publishing and sampling interval INTERVAL_MS, queue size 10, discard oldest, waits for the
// first notification, then N times: waits a pause from the shared pause sequence, writes the
// value one above the last notified, and times from the write's acknowledgement to the arrival
// of the notification carrying that value or a later one. Prints the figures one per line as
// "name: value unit"; with SAMPLES_FILE also writes each lag there, in µs, one per line in the
// order of the writes.
// NODE may be given as nsu=URI;... (resolved through the server's namespace array).
const fs = require("node:fs");
const { performance } = require("node:perf_hooks");

const { isLoopbackUrl } = require("../../tests/server/lib/loopback_only");
const { opcua, resolveNodeId, percentile } = require("./reference_client");

const {
  OPCUAClient,
  MessageSecurityMode,
  SecurityPolicy,
  AttributeIds,
  DataType,
  StatusCodes,
  TimestampsToReturn,
} = opcua;
const { pauseSequence } = require("./pause_sequence");

const KEEP_ALIVE_COUNT = 10;
const LIFETIME_COUNT = 3 * KEEP_ALIVE_COUNT;
const QUEUE_SIZE = 10;
// A notification later than this after its write counts as lost: the run fails.
const NOTIFICATION_DEADLINE_MS = 10000;

function usage(message) {
  process.stderr.write(`${message}\nusage: node subscription_lag.js URL NODE N INTERVAL_MS [SAMPLES_FILE]\n`);
  process.exit(2);
}

// The notified values as they arrive, each with its arrival time; waitFor resolves with the
// arrival time of the first one at or above a value.
class Notifications {
  constructor() {
    this.latest = undefined;
    this.arrivedAt = 0;
    this.waiter = null;
  }

  note(dataValue) {
    const now = performance.now();
    if (!dataValue.statusCode.isGood() || typeof dataValue.value.value !== "number") {
      return;
    }
    this.latest = dataValue.value.value;
    this.arrivedAt = now;
    if (this.waiter && this.latest >= this.waiter.value) {
      const { resolve, timer } = this.waiter;
      this.waiter = null;
      clearTimeout(timer);
      resolve(now);
    }
  }

  waitFor(value) {
    if (this.latest !== undefined && this.latest >= value) {
      return Promise.resolve(this.arrivedAt);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiter = null;
        reject(new Error(`no notification of ${value} within ${NOTIFICATION_DEADLINE_MS} ms`));
      }, NOTIFICATION_DEADLINE_MS);
      this.waiter = { value, resolve, timer };
    });
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function measure(session, nodeId, count, intervalMs) {
  const subscription = await session.createSubscription2({
    requestedPublishingInterval: intervalMs,
    requestedLifetimeCount: LIFETIME_COUNT,
    requestedMaxKeepAliveCount: KEEP_ALIVE_COUNT,
    maxNotificationsPerPublish: 0,
    publishingEnabled: true,
    priority: 0,
  });
  const notifications = new Notifications();
  const item = await subscription.monitor(
    { nodeId, attributeId: AttributeIds.Value },
    { samplingInterval: intervalMs, queueSize: QUEUE_SIZE, discardOldest: true },
    TimestampsToReturn.Both,
  );
  item.on("changed", (dataValue) => notifications.note(dataValue));
  await notifications.waitFor(-Infinity);

  const pauses = pauseSequence(intervalMs);
  const samples = new Float64Array(count);
  const cpuBefore = process.cpuUsage();
  for (let i = 0; i < count; i += 1) {
    await sleep(pauses.next());
    const value = notifications.latest + 1;
    const status = await session.write({
      nodeId,
      attributeId: AttributeIds.Value,
      value: { value: { dataType: DataType.Int32, value } },
    });
    const acknowledged = performance.now();
    if (status !== StatusCodes.Good) {
      throw new Error(`write ${i + 1} of ${nodeId} returned ${status.toString()}`);
    }
    const arrived = await notifications.waitFor(value);
    samples[i] = (arrived - acknowledged) * 1000;
  }
  const cpu = process.cpuUsage(cpuBefore);
  const granted = {
    granted_publishing_interval_ms: subscription.publishingInterval,
    granted_sampling_interval_ms: item.monitoringParameters.samplingInterval,
    granted_queue_size: item.monitoringParameters.queueSize,
  };
  await subscription.terminate();
  const inOrder = Array.from(samples);
  samples.sort();
  return {
    inOrder,
    lag: {
      median_us: percentile(samples, 0.5),
      p90_us: percentile(samples, 0.9),
      max_us: samples[count - 1],
      cpu_us_per_change: (cpu.user + cpu.system) / count,
    },
    granted,
  };
}

async function main() {
  const [url, nodeText, countText, intervalText, samplesFile] = process.argv.slice(2);
  if (!url || !nodeText || !countText || !intervalText) {
    usage("missing argument");
  }
  const count = Number(countText);
  if (!Number.isInteger(count) || count < 1 || count > 1000000) {
    usage(`N must be an integer from 1 to 1000000, got "${countText}"`);
  }
  const intervalMs = Number(intervalText);
  if (!Number.isInteger(intervalMs) || intervalMs < 10 || intervalMs > 10000) {
    usage(`INTERVAL_MS must be an integer from 10 to 10000, got "${intervalText}"`);
  }
  if (!isLoopbackUrl(url)) {
    usage(`URL must name 127.0.0.1, [::1] or localhost, got "${url}"`);
  }
  const client = OPCUAClient.create({
    endpointMustExist: false,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 0 },
  });
  await client.connect(url);
  try {
    const session = await client.createSession();
    const nodeId = await resolveNodeId(session, nodeText);
    const { inOrder, lag, granted } = await measure(session, nodeId, count, intervalMs);
    await session.close();
    if (samplesFile) {
      fs.writeFileSync(samplesFile, inOrder.map((sample) => sample.toFixed(1)).join("\n") + "\n");
    }
    for (const [name, value] of Object.entries(lag)) {
      process.stdout.write(`${name}: ${value.toFixed(1)} us\n`);
    }
    process.stdout.write(`granted_publishing_interval_ms: ${granted.granted_publishing_interval_ms} ms\n`);
    process.stdout.write(`granted_sampling_interval_ms: ${granted.granted_sampling_interval_ms} ms\n`);
    process.stdout.write(`granted_queue_size: ${granted.granted_queue_size} values\n`);
  } finally {
    await client.disconnect();
  }
}

main().catch((err) => {
  process.stderr.write(`subscription_lag failed: ${err && err.message ? err.message : err}\n`);
  process.exit(1);
});
