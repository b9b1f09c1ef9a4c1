#!/usr/bin/env node
// Round trip of a web message through the browser host: the page posts, the host passes
// the message to this Node client, the client posts it back, the host hands it to the page.
// The page (tests/e2e/pages/bench-roundtrip.html, from the HTTPS test service, the one the
// layer's bench opens) times each trip with performance.now().
//
//   node bench/host_roundtrip.js [count]     (default 1000, after 50 warm-up trips)
'use strict';

const path = require('node:path');
const { h, runBench } = require(path.join(__dirname, 'lib', 'host_bench'));

const COUNT = Number(process.argv[2] || 1000);
const WARMUP = 50;
const LIMIT_MS = 120000;

function quantile(sorted, q) {
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1));
  return sorted[i];
}

async function main({ host, service }) {
  const { client, controller } = await h.openController(host);
  // Echo every trip message straight back, without waiting for the reply.
  const origOnMessage = client.onMessage.bind(client);
  client.onMessage = (msg) => {
    if (msg.event === 'message' && typeof msg.string === 'string' && msg.string.startsWith('rt:')) {
      client.send({ id: client.nextId++, op: 'postMessage', controller, message: msg.string });
      return;
    }
    origOnMessage(msg);
  };
  await client.ok('navigate', { controller, url: service.url('localhost', '/bench-roundtrip.html') });
  await client.waitEvent((e) => e.string === 'ready');

  const results = {};
  for (const [name, total] of [
    ['warm-up', WARMUP],
    ['measured', COUNT],
  ]) {
    const from = client.events.length;
    await client.ok('postMessage', { controller, message: `start:${total}` });
    const done = await client.waitEvent((e) => typeof e.string === 'string' && e.string.startsWith('result:'), {
      from,
      timeoutMs: LIMIT_MS,
    });
    results[name] = JSON.parse(done.string.slice('result:'.length));
  }
  await client.ok('quit');

  const samples = results.measured.slice().sort((a, b) => a - b);
  const mean = samples.reduce((s, v) => s + v, 0) / samples.length;
  const rows = [
    ['messages', String(samples.length)],
    ['median ms', quantile(samples, 0.5).toFixed(3)],
    ['p95 ms', quantile(samples, 0.95).toFixed(3)],
    ['mean ms', mean.toFixed(3)],
    ['min ms', samples[0].toFixed(3)],
    ['max ms', samples[samples.length - 1].toFixed(3)],
  ];
  const width = Math.max(...rows.map(([k]) => k.length));
  process.stdout.write('page -> host -> client -> host -> page round trip\n');
  for (const [k, v] of rows) process.stdout.write(`  ${k.padEnd(width)}  ${v.padStart(10)}\n`);
}

runBench(LIMIT_MS, main);
