// Reference encodings from node-opcua, an independent OPC UA implementation.
//   node node_reference_codec.js encode            prints "<name> <hex>" lines
//   node node_reference_codec.js decode <hex>      prints the decoded message as JSON
"use strict";
const path = require("path");
const { createRequire } = require("module");
const load = createRequire(path.join(__dirname, "../../server/package.json"));

const { BinaryStream } = load("node-opcua-binary-stream");
const { encodeNodeId, decodeNodeId } = load("node-opcua-basic-types");
const { coerceNodeId } = load("node-opcua-nodeid");
const { StatusCodes } = load("node-opcua-status-code");
const { Variant, DataType, VariantArrayType } = load("node-opcua-variant");
const { DataValue } = load("node-opcua-data-value");
const types = load("node-opcua-types");

function encodeMessage(message) {
  const stream = new BinaryStream(message.binaryStoreSize() + 64);
  encodeNodeId(message.schema.encodingDefaultBinary, stream);
  message.encode(stream);
  return stream.buffer.subarray(0, stream.length).toString("hex");
}

const when = new Date(Date.UTC(2024, 4, 17, 13, 45, 30, 250));

function samples() {
  return {
    ReadResponse: new types.ReadResponse({
      responseHeader: { requestHandle: 7, timestamp: when, serviceResult: StatusCodes.Good },
      results: [
        new DataValue({
          value: new Variant({ dataType: DataType.Int32, value: 42 }),
          sourceTimestamp: when,
          serverTimestamp: when,
        }),
        new DataValue({
          value: new Variant({ dataType: DataType.Float, value: 1.5 }),
          statusCode: StatusCodes.UncertainLastUsableValue,
        }),
        new DataValue({ statusCode: StatusCodes.BadNodeIdUnknown }),
        new DataValue({
          value: new Variant({ dataType: DataType.String, value: "Grüße; s=x" }),
        }),
        new DataValue({
          value: new Variant({
            dataType: DataType.Double,
            arrayType: VariantArrayType.Matrix,
            dimensions: [2, 2],
            value: new Float64Array([1, 2, 3, 4]),
          }),
        }),
      ],
    }),
    WriteResponse: new types.WriteResponse({
      responseHeader: { requestHandle: 8 },
      results: [StatusCodes.Good, StatusCodes.BadNotWritable],
    }),
    ServiceFault: new types.ServiceFault({
      responseHeader: { requestHandle: 9, serviceResult: StatusCodes.BadSessionIdInvalid },
    }),
    OpenSecureChannelResponse: new types.OpenSecureChannelResponse({
      responseHeader: { requestHandle: 1 },
      serverProtocolVersion: 0,
      securityToken: { channelId: 5, tokenId: 1, createdAt: when, revisedLifetime: 600000 },
      serverNonce: Buffer.alloc(0),
    }),
    CreateSessionResponse: new types.CreateSessionResponse({
      responseHeader: { requestHandle: 2 },
      sessionId: coerceNodeId("ns=1;i=77"),
      authenticationToken: coerceNodeId("ns=0;b=AQIDBA=="),
      revisedSessionTimeout: 30000,
      serverNonce: Buffer.alloc(32, 0x5a),
      serverEndpoints: [
        {
          endpointUrl: "opc.tcp://127.0.0.1:4840",
          server: {
            applicationUri: "urn:test:server",
            applicationName: { text: "Test" },
            applicationType: 0,
            discoveryUrls: ["opc.tcp://127.0.0.1:4840"],
          },
          securityMode: 1,
          securityPolicyUri: "http://opcfoundation.org/UA/SecurityPolicy#None",
          userIdentityTokens: [{ policyId: "anonymous", tokenType: 0 }],
          transportProfileUri: "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary",
          securityLevel: 1,
        },
      ],
      maxRequestMessageSize: 65536,
    }),
    CreateSubscriptionResponse: new types.CreateSubscriptionResponse({
      responseHeader: { requestHandle: 10 },
      subscriptionId: 4711,
      revisedPublishingInterval: 250,
      revisedLifetimeCount: 300,
      revisedMaxKeepAliveCount: 10,
    }),
    CreateMonitoredItemsResponse: new types.CreateMonitoredItemsResponse({
      responseHeader: { requestHandle: 11 },
      results: [
        { statusCode: StatusCodes.Good, monitoredItemId: 3, revisedSamplingInterval: 100,
          revisedQueueSize: 10 },
        { statusCode: StatusCodes.BadNodeIdUnknown },
      ],
    }),
    PublishResponse: new types.PublishResponse({
      responseHeader: { requestHandle: 12 },
      subscriptionId: 4711,
      availableSequenceNumbers: [4294967295, 1],
      moreNotifications: true,
      notificationMessage: {
        sequenceNumber: 1,
        publishTime: when,
        notificationData: [
          new types.DataChangeNotification({
            monitoredItems: [
              {
                clientHandle: 1,
                value: new DataValue({
                  value: new Variant({ dataType: DataType.Int32, value: 42 }),
                  sourceTimestamp: when,
                }),
              },
            ],
          }),
          new types.StatusChangeNotification({ status: StatusCodes.BadTimeout }),
        ],
      },
      results: [StatusCodes.Good, StatusCodes.BadSequenceNumberUnknown],
    }),
    KeepAlivePublishResponse: new types.PublishResponse({
      responseHeader: { requestHandle: 13 },
      subscriptionId: 4711,
      availableSequenceNumbers: [],
      notificationMessage: { sequenceNumber: 2, publishTime: when, notificationData: [] },
    }),
    RepublishResponse: new types.RepublishResponse({
      responseHeader: { requestHandle: 14 },
      notificationMessage: { sequenceNumber: 7, publishTime: when, notificationData: [] },
    }),
    TransferSubscriptionsResponse: new types.TransferSubscriptionsResponse({
      responseHeader: { requestHandle: 15 },
      results: [{ statusCode: StatusCodes.Good, availableSequenceNumbers: [5, 6] }],
    }),
    DeleteSubscriptionsResponse: new types.DeleteSubscriptionsResponse({
      responseHeader: { requestHandle: 16 },
      results: [StatusCodes.BadSubscriptionIdInvalid],
    }),
  };
}

function decodeMessage(hex) {
  const stream = new BinaryStream(Buffer.from(hex, "hex"));
  const typeId = decodeNodeId(stream);
  const byId = {
    631: types.ReadRequest,
    673: types.WriteRequest,
    461: types.CreateSessionRequest,
    467: types.ActivateSessionRequest,
    787: types.CreateSubscriptionRequest,
    751: types.CreateMonitoredItemsRequest,
    826: types.PublishRequest,
    832: types.RepublishRequest,
    841: types.TransferSubscriptionsRequest,
    847: types.DeleteSubscriptionsRequest,
  };
  const Type = byId[typeId.value];
  if (!Type) throw new Error("unexpected type id " + typeId.toString());
  const message = new Type();
  message.decode(stream);
  if (stream.length !== stream.buffer.length) throw new Error("trailing bytes");
  return message;
}

const [mode, arg] = process.argv.slice(2);
if (mode === "encode") {
  for (const [name, message] of Object.entries(samples())) {
    console.log(name + " " + encodeMessage(message));
  }
} else if (mode === "decode") {
  const m = decodeMessage(arg);
  console.log(JSON.stringify(m.toJSON ? m.toJSON() : m));
} else {
  console.error("usage: encode | decode <hex>");
  process.exit(2);
}
