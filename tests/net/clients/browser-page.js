// Drives the one page of a headless Chromium over its DevTools protocol, for the browser tests:
//   node browser-page.js <user-data-dir>
// The browser must run with --remote-debugging-port=0 and that --user-data-dir: the port it chose
// is in DevToolsActivePort there. Reads commands from standard input, one a line: "reload" or
// "close", answered with "done"; "engine", answered with "engine <ID>" once the page (the control
// page) knows the ID of its engine, which it learns only when the reply to its createEngine reaches
// it (up to 60 s). Any of them may be answered "error <message>" instead, on standard output.
'use strict';

const fs = require('fs');
const path = require('path');
const readline = require('readline');
const WebSocket = require('ws');

const [profile] = process.argv.slice(2);

async function pageSocketUrl() {
  for (let attempt = 0; attempt < 300; ++attempt) {
    try {
      const port = fs.readFileSync(path.join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0];
      const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const page = targets.find((target) => target.type === 'page');
      if (page) {
        return page.webSocketDebuggerUrl;
      }
    } catch (error) {
      // not up yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('no page target');
}

async function main() {
  const socket = new WebSocket(await pageSocketUrl());
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  let nextId = 1;
  const waiting = new Map();
  socket.on('message', (data) => {
    const message = JSON.parse(data.toString());
    const done = waiting.get(message.id);
    if (done) {
      waiting.delete(message.id);
      done(message);
    }
  });
  // Closing the page may end the connection before an answer comes.
  socket.on('close', () => {
    for (const done of waiting.values()) {
      done({});
    }
    waiting.clear();
  });
  const send = (method, params = {}) => new Promise((resolve) => {
    const id = nextId++;
    waiting.set(id, resolve);
    socket.send(JSON.stringify({ id, method, params }));
  });
  // The page's engine ID once it has one (a page that is loading has no `seen` yet).
  const pageEngine = async () => {
    for (let attempt = 0; attempt < 600; ++attempt) {
      const answer = await send('Runtime.evaluate', {
        expression: "typeof seen === 'object' && seen.engine ? seen.engine : ''", returnByValue: true });
      const engine = answer.result && answer.result.result ? answer.result.result.value : '';
      if (engine) {
        return engine;
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    throw new Error('the page learned no engine');
  };
  readline.createInterface({ input: process.stdin }).on('line', async (line) => {
    const command = line.trim();
    if (command === 'engine') {
      try {
        process.stdout.write(`engine ${await pageEngine()}\n`);
      } catch (error) {
        process.stdout.write(`error ${error.message}\n`);
      }
      return;
    }
    const method = { reload: 'Page.reload', close: 'Page.close' }[command];
    if (!method) {
      process.stdout.write(`error unknown command ${line}\n`);
      return;
    }
    const answer = await send(method);
    process.stdout.write(answer.error ? `error ${answer.error.message}\n` : 'done\n');
  }).on('close', () => process.exit(0));
}

main().catch((error) => {
  process.stdout.write(`error ${error.message}\n`);
  process.exit(1);
});
