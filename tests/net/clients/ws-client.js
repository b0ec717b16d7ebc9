// A WebSocket client for the tests, over the ws package: node ws-client.js <url> [caFile]
// Reads commands from standard input, one JSON object a line:
//   {"send": "text"}  {"sendBinary": "<base64>"}  {"close": true}  {"terminate": true}
// and writes what happens to standard output, one JSON object a line:
//   {"event":"open"}  {"event":"message","isText":true,"data":"..."}  (binary data as base64)
//   {"event":"response","status":404}  (the server refused the upgrade)
//   {"event":"close","code":1005}  {"event":"error","message":"..."}
// It exits when the connection has closed.
'use strict';

const fs = require('fs');
const readline = require('readline');
const WebSocket = require('ws');

const [url, caFile] = process.argv.slice(2);
const options = caFile ? { ca: fs.readFileSync(caFile) } : {};
const socket = new WebSocket(url, options);

function report(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

socket.on('open', () => report({ event: 'open' }));
socket.on('message', (data, isBinary) => {
  report({ event: 'message', isText: !isBinary, data: isBinary ? data.toString('base64') : data.toString('utf8') });
});
socket.on('unexpected-response', (request, response) => {
  report({ event: 'response', status: response.statusCode });
  socket.terminate();
});
socket.on('error', (error) => report({ event: 'error', message: error.message }));
socket.on('close', (code) => {
  report({ event: 'close', code });
  process.exit(0);
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const command = JSON.parse(line);
  if (command.send !== undefined) {
    socket.send(command.send);
  } else if (command.sendBinary !== undefined) {
    socket.send(Buffer.from(command.sendBinary, 'base64'));
  } else if (command.close) {
    socket.close();
  } else if (command.terminate) {
    socket.terminate();
  }
});
