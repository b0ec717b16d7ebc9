// Load on a control server: node control-load.js <url> <clients> <seconds>
// Opens that many WebSocket clients at once (the ws package); each sends JSON-RPC "getValue"
// commands one after another, each as soon as the previous reply came, for the given time, and
// checks that every reply answers its own command. Then it waits for the replies still due and
// prints one JSON line: {"clients","opened","sent","received","wrong","lost","errors","closedEarly",
// "perSecond"}, and exits 0 when nothing was lost or wrong.
'use strict';

const WebSocket = require('ws');

const [url, clientText = '100', secondsText = '60'] = process.argv.slice(2);
const clients = Number(clientText);
const seconds = Number(secondsText);
const totals = { clients, opened: 0, sent: 0, received: 0, wrong: 0, lost: 0, errors: 0, closedEarly: 0 };
let sending = true;
let finished = 0;
const sockets = [];

function command(id) {
  return JSON.stringify({ jsonrpc: '2.0', id, method: 'getValue', params: { objectURI: 'tessaron', key: 'objectID' } });
}

for (let index = 0; index < clients; index++) {
  const socket = new WebSocket(url);
  const state = { nextId: index * 1e7 + 1, waitingFor: null, done: false };
  sockets.push({ socket, state });
  const sendNext = () => {
    if (!sending) {
      finish(state, socket);
      return;
    }
    state.waitingFor = state.nextId++;
    totals.sent++;
    socket.send(command(state.waitingFor));
  };
  socket.on('open', () => {
    totals.opened++;
    sendNext();
  });
  socket.on('message', (data) => {
    const reply = JSON.parse(data.toString());
    if (reply.id !== state.waitingFor || reply.result !== 'tessaron') {
      totals.wrong++;
    }
    totals.received++;
    state.waitingFor = null;
    sendNext();
  });
  socket.on('error', () => totals.errors++);
  socket.on('close', () => {
    if (!state.done) {
      totals.closedEarly++;
      finish(state, null);
    }
  });
}

function finish(state, socket) {
  if (state.done) {
    return;
  }
  state.done = true;
  if (state.waitingFor !== null) {
    totals.lost++;
  }
  if (socket) {
    socket.close();
  }
  if (++finished === clients) {
    report();
  }
}

function report() {
  totals.perSecond = Math.round(totals.received / seconds);
  process.stdout.write(JSON.stringify(totals) + '\n');
  process.exit(totals.lost === 0 && totals.wrong === 0 && totals.closedEarly === 0 && totals.errors === 0 ? 0 : 1);
}

setTimeout(() => {
  sending = false;
  // Replies still due get this long to come.
  setTimeout(() => {
    for (const { socket, state } of sockets) {
      finish(state, socket);
    }
  }, 10000);
}, seconds * 1000);
