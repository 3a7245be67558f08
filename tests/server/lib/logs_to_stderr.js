"use strict";
// node-opcua writes its warnings with console.log; send them to stderr so stdout carries only
// what the launchers and scripts parse ("READY <port>", benchmark figures).
function sendLogsToStderr() {
  console.log = console.error;
  console.info = console.error;
}

module.exports = { sendLogsToStderr };
