"use strict";
// The plant's "Local Items" namespace: four variables under the QMR_Test1 object, addressed
// by string ids that repeat the namespace name, as the plant server names them.
const { DataType, Variant, StatusCodes } = require("node-opcua");

const NAMESPACE_URI = "Local Items";
const PREFIX = "Local Items.QMR_Test1.";

const ITEMS = [
  { name: "QMR_Testwert1_I4", dataType: DataType.Int32, initial: 0 },
  { name: "QMR_Testwert2_I4", dataType: DataType.Int32, initial: 2 },
  { name: "QMR_Testwert3_R4", dataType: DataType.Float, initial: 3.5 },
  { name: "QMR_Testwert4_R4", dataType: DataType.Float, initial: 4.25 },
];

// A value that shows each write lateMs after it was written, in the order written.
function lateValue(item, lateMs) {
  let shown = item.initial;
  return {
    get: () => new Variant({ dataType: item.dataType, value: shown }),
    set: (variant) => {
      const written = variant.value;
      setTimeout(() => {
        shown = written;
      }, lateMs);
      return StatusCodes.Good;
    },
  };
}

// Adds the namespace and returns the variables by short name ("QMR_Testwert1_I4", ...).
// lateWritesMs > 0: the first item shows its writes that late (lateValue).
function addLocalItems(addressSpace, lateWritesMs = 0) {
  const namespace = addressSpace.registerNamespace(NAMESPACE_URI);
  const folder = namespace.addObject({
    organizedBy: addressSpace.rootFolder.objects,
    browseName: "QMR_Test1",
    nodeId: "s=Local Items.QMR_Test1",
  });
  const variables = {};
  for (const item of ITEMS) {
    const variable = namespace.addVariable({
      componentOf: folder,
      browseName: item.name,
      nodeId: `s=${PREFIX}${item.name}`,
      dataType: DataType[item.dataType],
      accessLevel: "CurrentRead | CurrentWrite",
      userAccessLevel: "CurrentRead | CurrentWrite",
    });
    if (lateWritesMs > 0 && item === ITEMS[0]) {
      variable.bindVariable(lateValue(item, lateWritesMs), true);
    } else {
      variable.setValueFromSource(new Variant({ dataType: item.dataType, value: item.initial }), StatusCodes.Good);
    }
    variables[item.name] = variable;
  }
  return variables;
}

module.exports = { addLocalItems };
