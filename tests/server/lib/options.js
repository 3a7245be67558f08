"use strict";
// Command-line options shared by the test server and the demo server.
const DEFAULT_PATH = "/Tervalo_Vornex_OPC_Suite_Server_Configuration1";

const SECURED_POLICIES = ["Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"];
const SECURED_MODES = ["Sign", "SignAndEncrypt"];

// --security PRESET: which endpoints the server offers.
const SECURITY_PRESETS = {
  // Today's single endpoint.
  none: { policies: ["None"], modes: ["None"] },
  // The None endpoint and every supported policy in both secured modes.
  all: { policies: ["None", ...SECURED_POLICIES], modes: ["None", ...SECURED_MODES] },
  // Secured endpoints only, as production servers are often set up (discovery still answers
  // on a None channel, as OPC 10000-4, 5.4.4 allows).
  secured: { policies: SECURED_POLICIES, modes: SECURED_MODES },
};

// Any policy node-opcua knows may be offered, also the deprecated ones a client does not support.
const KNOWN_POLICIES = ["None", "Basic128Rsa15", "Basic256", ...SECURED_POLICIES];
const KNOWN_MODES = ["None", ...SECURED_MODES];

const SWITCHES = {
  "--stop-with-stdin": "stopWithStdin",
  "--local-items-only": "localItemsOnly",
  "--no-anonymous": "noAnonymous",
  "--allow-unsecure-password": "allowUnsecurePassword",
  "--reject-unknown-certificates": "rejectUnknownCertificates",
};

const NUMERIC = {
  "--port": "port",
  "--max-channel-lifetime": "maxChannelLifetimeMs",
  "--session-timeout": "sessionTimeoutMs",
  // The first local item shows each written value only this many ms after the write, as a
  // server in front of a device it polls does.
  "--late-writes": "lateWritesMs",
  // Adds that many variables below Objects/Viele, 100 to a folder (lib/many_nodes.js).
  "--many-nodes": "manyNodes",
};

const TEXT = {
  "--pki": "pki",
  "--certificate": "certificateFile",
  "--private-key": "privateKeyFile",
  "--export-certificate": "exportCertificateFile",
  // The host the endpoint URLs of GetEndpoints name, as a server behind a gateway names its own
  // (it still listens on 127.0.0.1 only).
  "--advertised-host": "advertisedHost",
};

function listOf(flag, value, known) {
  const items = value.split(",").map((item) => item.trim());
  for (const item of items) {
    if (!known.includes(item)) {
      throw new Error(`option ${flag}: unknown value "${item}" (known: ${known.join(", ")})`);
    }
  }
  return items;
}

// NAME:PASSWORD; the password may itself hold colons.
function userOf(value) {
  const colon = value.indexOf(":");
  if (colon <= 0) {
    throw new Error(`option --user needs NAME:PASSWORD, got "${value}"`);
  }
  return { name: value.slice(0, colon), password: value.slice(colon + 1) };
}

function parseOptions(argv, defaults) {
  const options = {
    path: DEFAULT_PATH,
    pki: undefined,
    stopWithStdin: false,
    localItemsOnly: false,
    noAnonymous: false,
    allowUnsecurePassword: false,
    rejectUnknownCertificates: false,
    ...SECURITY_PRESETS.none,
    users: [],
    ...defaults,
  };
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
    } else if (flag in TEXT) {
      options[TEXT[flag]] = value;
    } else if (flag === "--path") {
      options.path = value.startsWith("/") ? value : `/${value}`;
    } else if (flag === "--security") {
      if (!(value in SECURITY_PRESETS)) {
        throw new Error(`option --security: one of ${Object.keys(SECURITY_PRESETS).join(", ")}`);
      }
      Object.assign(options, SECURITY_PRESETS[value]);
    } else if (flag === "--security-policies") {
      options.policies = listOf(flag, value, KNOWN_POLICIES);
    } else if (flag === "--security-modes") {
      options.modes = listOf(flag, value, KNOWN_MODES);
    } else if (flag === "--user") {
      options.users.push(userOf(value));
    } else {
      throw new Error(`unknown option ${flag}`);
    }
    i += 1;
  }
  if (options.port === undefined || options.port < 1 || options.port > 65535) {
    throw new Error("option --port N (1..65535) is required");
  }
  if ((options.certificateFile === undefined) !== (options.privateKeyFile === undefined)) {
    throw new Error("options --certificate and --private-key go together");
  }
  return options;
}

module.exports = { parseOptions };
