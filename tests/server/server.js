"use strict";
// node-opcua test server for the interop and GUI tests: the plant's "Local Items" nodes plus
// node-opcua's conformance-testing address space (every built-in type, scalar and array).
//   node server.js --port N [--path P] [--max-channel-lifetime MS] [--session-timeout MS]
//                  [--late-writes MS] [--many-nodes N]
//                  [--pki DIR] [--stop-with-stdin] [--local-items-only]
//                  [--security none|all|secured] [--security-policies LIST] [--security-modes LIST]
//                  [--user NAME:PASSWORD]... [--no-anonymous] [--allow-unsecure-password]
//                  [--certificate FILE --private-key FILE] [--export-certificate FILE]
//                  [--reject-unknown-certificates] [--advertised-host NAME]
const { build_address_space_for_conformance_testing } = require("node-opcua-address-space-for-conformance-testing");
const { parseOptions } = require("./lib/options");
const { startLoopbackServer, announceAndServe } = require("./lib/loopback_server");
const { addLocalItems } = require("./lib/local_items");
const { addManyNodes } = require("./lib/many_nodes");
const { setKnownValues } = require("./lib/known_values");

const CONFORMANCE_NAMESPACE = "urn://node-opcua-simulator";

async function main() {
  const options = parseOptions(process.argv.slice(2), {});
  const server = await startLoopbackServer(options, "TervaloTestServer", async (addressSpace) => {
    addLocalItems(addressSpace, options.lateWritesMs || 0);
    if (options.manyNodes) addManyNodes(addressSpace, options.manyNodes);
    if (!options.localItemsOnly) {
      await build_address_space_for_conformance_testing(addressSpace);
      setKnownValues(addressSpace, CONFORMANCE_NAMESPACE);
    }
  });
  announceAndServe(server, options);
}

main().catch((err) => {
  process.stderr.write(`test server failed: ${err && err.stack ? err.stack : err}\n`);
  process.exit(1);
});
