"use strict";
// What both node-opcua reference clients share: node-opcua from the test server's modules,
// loopback only and its logs on stderr, node ids with a namespace URI, percentiles.
const path = require("node:path");

const { restrictToLoopback } = require("../../tests/server/lib/loopback_only");
const { sendLogsToStderr } = require("../../tests/server/lib/logs_to_stderr");
restrictToLoopback();
sendLogsToStderr();
const opcua = require(path.join(__dirname, "..", "..", "tests", "server", "node_modules", "node-opcua"));

const NAMESPACE_ARRAY = "i=2255";

// A node id given as nsu=URI;... is resolved once through the server's namespace array.
async function resolveNodeId(session, text) {
  if (!text.startsWith("nsu=")) {
    return text;
  }
  const separator = text.indexOf(";");
  if (separator < 0) {
    throw new Error(`node id "${text}" has no identifier after the namespace URI`);
  }
  const uri = text.slice(4, separator);
  const dataValue = await session.read({ nodeId: NAMESPACE_ARRAY, attributeId: opcua.AttributeIds.Value });
  const index = dataValue.value.value.indexOf(uri);
  if (index < 0) {
    throw new Error(`namespace "${uri}" is not in the server's namespace array`);
  }
  return `ns=${index};${text.slice(separator + 1)}`;
}

// Nearest rank of sorted samples.
function percentile(sorted, fraction) {
  const rank = Math.ceil(fraction * sorted.length) - 1;
  return sorted[Math.min(sorted.length - 1, Math.max(0, rank))];
}

module.exports = { opcua, resolveNodeId, percentile };
