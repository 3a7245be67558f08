"use strict";
// Distinct, non-zero values for the conformance-testing Static_Scalar_* and Static_Array_*
// nodes, so a decoder that swaps bytes or drops a sign cannot pass by reading zeros.
// tests/server/README.md lists the same values; keep both in step.
const { DataType, Variant, VariantArrayType, LocalizedText, QualifiedName, coerceNodeId, StatusCodes } = require("node-opcua");

const SCALARS = {
  Boolean: [DataType.Boolean, true],
  SByte: [DataType.SByte, -100],
  Byte: [DataType.Byte, 200],
  Int16: [DataType.Int16, -30000],
  UInt16: [DataType.UInt16, 60000],
  Int32: [DataType.Int32, -2000000000],
  UInt32: [DataType.UInt32, 4000000000],
  // 64-bit values travel as [high 32 bits, low 32 bits]: -2 and 2^32 + 5.
  Int64: [DataType.Int64, [0xffffffff, 0xfffffffe]],
  UInt64: [DataType.UInt64, [1, 5]],
  Float: [DataType.Float, -1.5],
  Double: [DataType.Double, 3.141592653589793],
  String: [DataType.String, "Grüße aus Tervalo"],
  DateTime: [DataType.DateTime, new Date("2024-02-29T12:34:56.789Z")],
  Guid: [DataType.Guid, "72962B91-FA75-4AE6-8D28-B404DC7DAF63"],
  ByteString: [DataType.ByteString, Buffer.from([0x00, 0x01, 0x7f, 0x80, 0xff])],
  XmlElement: [DataType.XmlElement, "<a>Tervalo</a>"],
  NodeId: [DataType.NodeId, coerceNodeId("ns=2;s=Local Items.QMR_Test1")],
  LocalizedText: [DataType.LocalizedText, new LocalizedText({ locale: "de-DE", text: "Prüfwert" })],
  QualifiedName: [DataType.QualifiedName, new QualifiedName({ namespaceIndex: 2, name: "QMR_Test1" })],
};

const ARRAYS = {
  Boolean: [DataType.Boolean, [true, false, true]],
  Byte: [DataType.Byte, [0, 1, 127, 128, 255]],
  Int16: [DataType.Int16, [-32768, -1, 0, 1, 32767]],
  Int32: [DataType.Int32, [-2147483648, -1, 0, 1, 2147483647]],
  UInt32: [DataType.UInt32, [0, 1, 4294967295]],
  Float: [DataType.Float, [-1.5, 0, 0.25, 1024]],
  Double: [DataType.Double, [-0.5, 0, 1e300, 2.5]],
  String: [DataType.String, ["eins", "", "drei"]],
};

function setValue(addressSpace, nodeId, dataType, value, arrayType) {
  const node = addressSpace.findNode(nodeId);
  if (!node) {
    throw new Error(`conformance node ${nodeId} not found`);
  }
  node.setValueFromSource(new Variant({ dataType, arrayType, value }), StatusCodes.Good);
}

function setKnownValues(addressSpace, namespaceUri) {
  const ns = addressSpace.getNamespaceIndex(namespaceUri);
  for (const [name, [dataType, value]] of Object.entries(SCALARS)) {
    setValue(addressSpace, `ns=${ns};s=Static_Scalar_${name}`, dataType, value, VariantArrayType.Scalar);
  }
  for (const [name, [dataType, value]] of Object.entries(ARRAYS)) {
    setValue(addressSpace, `ns=${ns};s=Static_Array_${name}`, dataType, value, VariantArrayType.Array);
  }
}

module.exports = { setKnownValues };
