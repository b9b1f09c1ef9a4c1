#!/usr/bin/env node
// The bare page -> binding -> Node -> page round trip on one plain protocol session, without
// the automation library: the reference of a page's keepalive in the client. The same
// Chromium and flags as the host's own (headless, the host's base flags, the test rig's),
// spoken to over --remote-debugging-pipe, one session attached to a plain page of the HTTPS
// test service with `Runtime.enable` and a binding; each binding call is answered with one
// `Runtime.evaluate` into the calling context, and the page times each trip with
// performance.now(), as bench/keepalive_bare.js does through the library's sessions.
//
//   node bench/keepalive_plain.js [count]     (default 500, after 50 warm-up trips)
'use strict';

const { spawn } = require('node:child_process');
const path = require('node:path');
const { h, runWithin, TRIPS, tripFigures } = require(path.join(__dirname, 'lib', 'host_bench'));
const { BASE_ARGS } = require(path.join(__dirname, '..', 'browser-host', 'lib', 'environment'));

const COUNT = Number(process.argv[2] || 500);
const WARMUP = 50;
const LIMIT_MS = 120000;
const CHROMIUM = '/usr/bin/chromium'; // the host's default browser
const BINDING = '__benchTrip';

// One protocol connection over the browser's pipe: NUL-terminated JSON both ways.
function connect(child) {
  const pending = new Map();
  const listeners = [];
  let nextId = 1;
  let buffered = '';
  child.stdio[4].setEncoding('utf8').on('data', (chunk) => {
    buffered += chunk;
    for (let end; (end = buffered.indexOf('\0')) !== -1; ) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (message.id !== undefined) {
        const { resolve, reject } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(`${message.error.message}`));
        else resolve(message.result);
      } else {
        for (const listener of listeners) listener(message);
      }
    }
  });
  return {
    send(method, params = {}, sessionId = undefined) {
      const id = nextId++;
      child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
      return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
    },
    on(listener) {
      listeners.push(listener);
    },
  };
}

async function main() {
  if (!(COUNT >= 1)) throw new Error(`count must be a number >= 1, not ${process.argv[2]}`);
  const { spki } = h.certs();
  const service = await h.startService();
  const args = [...BASE_ARGS, '--headless', ...h.testBrowserArgs(spki), `--user-data-dir=${h.tempDir('plain-bench')}`, '--remote-debugging-pipe', 'about:blank'];
  const child = spawn(CHROMIUM, args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  try {
    const cdp = connect(child);
    const { targetInfos } = await cdp.send('Target.getTargets');
    const page = targetInfos.find((t) => t.type === 'page') || (await cdp.send('Target.createTarget', { url: 'about:blank' }));
    const { sessionId } = await cdp.send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
    const session = (method, params) => cdp.send(method, params, sessionId);
    let loaded;
    const load = new Promise((resolve) => {
      loaded = resolve;
    });
    cdp.on((message) => {
      if (message.sessionId !== sessionId) return;
      if (message.method === 'Page.loadEventFired') loaded();
      if (message.method !== 'Runtime.bindingCalled' || message.params.name !== BINDING) return;
      const { payload, executionContextId } = message.params;
      session('Runtime.evaluate', { expression: `globalThis.__benchAnswer(${JSON.stringify(payload)})`, contextId: executionContextId }).catch(() => {});
    });
    await session('Page.enable');
    await session('Runtime.enable');
    await session('Runtime.addBinding', { name: BINDING });
    await session('Page.navigate', { url: service.url('localhost', '/plain.html') });
    await load;
    const { result, exceptionDetails } = await session('Runtime.evaluate', {
      expression: `${TRIPS(BINDING)}(${WARMUP}, ${COUNT}, false)`,
      awaitPromise: true,
      returnByValue: true,
      timeout: LIMIT_MS,
    });
    if (exceptionDetails) throw new Error(`the page's trips failed: ${exceptionDetails.text}`);
    process.stdout.write('bare page -> binding -> Node -> page round trip, one plain protocol session (no automation library)\n');
    for (const [k, v] of tripFigures(result.value)) process.stdout.write(`  ${k.padEnd(20)} ${v.padStart(10)}\n`);
  } finally {
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill();
    await exited; // its profile folder is removed at exit
    await service.stop();
  }
}

runWithin(LIMIT_MS, main);
