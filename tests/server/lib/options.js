"use strict";
// Command-line options shared by the test server and the demo server.
const DEFAULT_PATH = "/Tervalo_Vornex_OPC_Suite_Server_Configuration1";

const SWITCHES = {
  "--stop-with-stdin": "stopWithStdin",
  "--local-items-only": "localItemsOnly",
};

const NUMERIC = {
  "--port": "port",
  "--max-channel-lifetime": "maxChannelLifetimeMs",
  "--session-timeout": "sessionTimeoutMs",
};

function parseOptions(argv, defaults) {
  const options = { path: DEFAULT_PATH, pki: undefined, stopWithStdin: false, localItemsOnly: false, ...defaults };
  for (let i = 0; i < argv.length; i += 1) {
    const flag = argv[i];
    if (flag in SWITCHES) {
      options[SWITCHES[flag]] = true;
      continue;
    }
    const value = argv[i + 1];
    if (value === undefined) {
      throw new Error(`option ${flag} needs a value`);
    }
    if (flag in NUMERIC) {
      const number = Number(value);
      if (!Number.isInteger(number) || number < 0) {
        throw new Error(`option ${flag} needs a non-negative integer, got "${value}"`);
      }
      options[NUMERIC[flag]] = number;
    } else if (flag === "--path") {
      options.path = value.startsWith("/") ? value : `/${value}`;
    } else if (flag === "--pki") {
      options.pki = value;
    } else {
      throw new Error(`unknown option ${flag}`);
    }
    i += 1;
  }
  if (options.port === undefined || options.port < 1 || options.port > 65535) {
    throw new Error("option --port N (1..65535) is required");
  }
  return options;
}

module.exports = { parseOptions };
