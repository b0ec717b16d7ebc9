// A JSON-RPC "getValue" load for benchmarks: node rpc-pipeline.js <url>...
// Opens one WebSocket connection (the ws package) to each url and writes {"ready": true} once all
// are open. Then for each line on standard input, {"target": i, "inFlight": k, "messages": n},
// sends n commands to the i-th url keeping k of them in flight (each reply sends the next) and
// writes {"seconds", "wrong", "latenciesUs": [...]}: the batch's wall time and each command's
// round trip. A reply is right when it carries the id of a command in flight: a server that
// echoes the command text (ws-echo-server.js) is answered the same way as the control server.
// It exits when its standard input ends.
'use strict';

const readline = require('readline');
const WebSocket = require('ws');

const urls = process.argv.slice(2);
const sockets = urls.map((url) => new WebSocket(url, { perMessageDeflate: false }));
let opened = 0;
let batch = null;
let nextId = 1;

function command(id) {
  return JSON.stringify({ jsonrpc: '2.0', id, method: 'getValue', params: { objectURI: 'tessaron', key: 'objectID' } });
}

function sendOne(socket) {
  const id = nextId++;
  batch.pending.set(id, process.hrtime.bigint());
  batch.sent++;
  socket.send(command(id));
}

for (const socket of sockets) {
  socket.on('open', () => {
    if (++opened === sockets.length) {
      process.stdout.write(JSON.stringify({ ready: true }) + '\n');
    }
  });
  socket.on('message', (data) => {
    const now = process.hrtime.bigint();
    const reply = JSON.parse(data.toString());
    const sentAt = batch ? batch.pending.get(reply.id) : undefined;
    if (sentAt === undefined) {
      if (batch) {
        batch.wrong++;
      }
      return;
    }
    batch.pending.delete(reply.id);
    batch.latencies.push(Number(now - sentAt) / 1000);
    if (batch.sent < batch.messages) {
      sendOne(socket);
    } else if (batch.pending.size === 0) {
      const seconds = Number(now - batch.start) / 1e9;
      process.stdout.write(JSON.stringify({ seconds, wrong: batch.wrong, latenciesUs: batch.latencies }) + '\n');
      batch = null;
    }
  });
  socket.on('error', (error) => {
    process.stderr.write('rpc-pipeline: ' + error.message + '\n');
    process.exit(1);
  });
}

readline.createInterface({ input: process.stdin })
  .on('line', (line) => {
    const request = JSON.parse(line);
    const socket = sockets[request.target];
    batch = {
      messages: request.messages, sent: 0, wrong: 0, pending: new Map(), latencies: [], start: process.hrtime.bigint(),
    };
    for (let i = 0; i < Math.min(request.inFlight, request.messages); i++) {
      sendOne(socket);
    }
  })
  .on('close', () => process.exit(0));
