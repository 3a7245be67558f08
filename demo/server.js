"use strict";
// Demo server standing in for the plant: the "Local Items" nodes on 127.0.0.1:4980.
// QMR_Testwert1_I4 keeps what is written to it; the other three move by themselves once a
// second so the window has something to show.
//   node demo/server.js [--port N] [--path P] [--stop-with-stdin]
const { parseOptions } = require("../tests/server/lib/options");
const { startLoopbackServer, announceAndServe } = require("../tests/server/lib/loopback_server");
const { addLocalItems } = require("../tests/server/lib/local_items");
const { DataType, Variant, StatusCodes } = require("../tests/server/node_modules/node-opcua");

const DEFAULT_PORT = 4980;
const TICK_MS = 1000;

// Value of each moving node at tick n.
const MOTION = {
  QMR_Testwert2_I4: [DataType.Int32, (n) => 2 + (n % 100)],
  QMR_Testwert3_R4: [DataType.Float, (n) => 3.5 + 10 * Math.sin(n / 10)],
  QMR_Testwert4_R4: [DataType.Float, (n) => 4.25 + (n % 60) * 0.5],
};

function animate(variables) {
  let tick = 0;
  return setInterval(() => {
    tick += 1;
    for (const [name, [dataType, valueAt]] of Object.entries(MOTION)) {
      const variant = new Variant({ dataType, value: valueAt(tick) });
      variables[name].setValueFromSource(variant, StatusCodes.Good);
    }
  }, TICK_MS);
}

async function main() {
  const options = parseOptions(process.argv.slice(2), { port: DEFAULT_PORT });
  let variables;
  const server = await startLoopbackServer(options, "TervaloDemoServer", async (addressSpace) => {
    variables = addLocalItems(addressSpace);
  });
  const timer = animate(variables);
  announceAndServe(server, options, () => clearInterval(timer));
}

main().catch((err) => {
  process.stderr.write(`demo server failed: ${err && err.stack ? err.stack : err}\n`);
  process.exit(1);
});
