// An echo server over the ws package, the reference the WebSocket engine's benchmark compares
// with: node ws-echo-server.js
// Listens on 127.0.0.1 and a port the system chooses, writes {"port": N} as one line, sends each
// message back as a copy of its bytes, answers each line on its standard input with
// {"cpuUs": N} (its CPU time so far, for per-message costs) and exits when that input ends.
'use strict';

const WebSocket = require('ws');

const server = new WebSocket.Server({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
server.on('listening', () => process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n'));
server.on('connection', (socket) => {
  socket.on('message', (data, isBinary) => socket.send(Buffer.from(data), { binary: isBinary }));
});
process.stdin.on('data', (chunk) => {
  for (const byte of chunk) {
    if (byte === 10) {
      const used = process.cpuUsage();
      process.stdout.write(JSON.stringify({ cpuUs: used.user + used.system }) + '\n');
    }
  }
});
process.stdin.on('end', () => process.exit(0));
