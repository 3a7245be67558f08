"use strict";
// A large address space for the browse measurement: under Objects the folder "Viele" holds
// folders of 100 Int32 variables each, count variables in all.
const { DataType, Variant, StatusCodes } = require("node-opcua");

const NAMESPACE_URI = "urn:tervalo:viele";
const PER_FOLDER = 100;

function addManyNodes(addressSpace, count) {
  const namespace = addressSpace.registerNamespace(NAMESPACE_URI);
  const top = namespace.addFolder(addressSpace.rootFolder.objects, {
    browseName: "Viele",
    nodeId: "s=Viele",
  });
  for (let start = 0; start < count; start += PER_FOLDER) {
    const folderNumber = start / PER_FOLDER;
    const folder = namespace.addFolder(top, {
      browseName: `Ordner${folderNumber}`,
      nodeId: `s=Viele.Ordner${folderNumber}`,
    });
    for (let i = start; i < Math.min(count, start + PER_FOLDER); i += 1) {
      const variable = namespace.addVariable({
        organizedBy: folder,
        browseName: `Wert${i}`,
        nodeId: `s=Viele.Wert${i}`,
        dataType: "Int32",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
      });
      variable.setValueFromSource(new Variant({ dataType: DataType.Int32, value: i }), StatusCodes.Good);
    }
  }
}

module.exports = { addManyNodes };
