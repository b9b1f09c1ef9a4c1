#!/usr/bin/env node
// The browser host's delivery of a large reply beside the page's own JSON.parse of it: the
// reply the client gives for 10 000 rows x 5 text columns (as bench/lib/large_reply.sh makes
// them), posted to a page by this Node client as the client posts it (its UTF-8 bytes after
// the request line); the host answers once the page's listeners have had the message. Then
// the page parses the same text, timed with performance.now(). In turn with those, the same
// reply as a JSON text field of the request line, which the host must parse and encode anew:
// what an older client's way cost.
// Last, the floor of any delivery through the browser's protocol: as many bytes as the reply's
// UTF-8 text, sent to a page of the same Chromium as 64 KiB evaluations that do nothing (an
// expression that is one comment), all in flight at once, as the host sends its pieces.
//
//   node bench/host_delivery.js [count]     (default 9, after 2 warm-up deliveries; medians)
'use strict';

const path = require('node:path');
const { h, runBench } = require(path.join(__dirname, 'lib', 'host_bench'));
const { Environment } = require(path.join(__dirname, '..', 'browser-host', 'lib', 'environment'));

const COUNT = Number(process.argv[2] || 9);
const LIMIT_MS = 300000;
const CHROMIUM = '/usr/bin/chromium'; // the host's default browser
const PIECE_BYTES = 64 * 1024;

function reply() {
  const hex = (n, w) => n.toString(16).padStart(w, '0');
  const two = (n) => String(n).padStart(2, '0');
  const rows = [];
  for (let x = 0; x < 10000; ++x) {
    rows.push([
      `José Müller-${String(x).padStart(6, '0')}`,
      `2024-${two((x % 12) + 1)}-${two((x % 28) + 1)}T${two(x % 24)}:${two(x % 60)}:00Z`,
      `note "${x * 7}" for the visit\tof row ${x}`,
      `Lorem ipsum dolor sit amet, consectetur adipiscing elit ${x}.`,
      `${hex((x * 2654435761) % 4294967296, 8)}-${hex(x % 65536, 4)}-${hex((x * 31) % 65536, 4)}-${hex(x * 97, 12)}`,
    ]);
  }
  return JSON.stringify({ callId: 1, result: rows });
}

const median = (v) => {
  const a = [...v].sort((x, y) => x - y);
  const m = a.length >> 1;
  return a.length % 2 ? a[m] : (a[m - 1] + a[m]) / 2;
};

async function main({ host, service }) {
  const { client, controller } = await h.openController(host);
  await client.ok('navigate', { controller, url: service.url('localhost', '/plain.html') });
  await client.ok('executeScript', {
    controller,
    script: "window.chrome.webview.addEventListener('message', (e) => { window.kept = e.data; }); 0",
  });
  const message = reply();
  const deliveries = [];
  const asField = [];
  const parses = [];
  for (let i = -2; i < COUNT; ++i) {
    let t = performance.now();
    await client.ok('postMessage', { controller }, undefined, message);
    const delivery = performance.now() - t;
    t = performance.now();
    await client.ok('postMessage', { controller, message });
    const fieldDelivery = performance.now() - t;
    const parsed = await client.ok('executeScript', {
      controller,
      script: '(() => { const t = performance.now(); JSON.parse(window.kept); return performance.now() - t; })()',
    });
    if (i < 0) continue;
    deliveries.push(delivery);
    asField.push(fieldDelivery);
    parses.push(Number(parsed.json));
  }
  await client.ok('quit');
  const floor = await protocolFloor(Buffer.byteLength(message), service);
  process.stdout.write(`host delivery of a ${message.length}-unit reply, median of ${COUNT}\n`);
  process.stdout.write(`  ${'host: postMessage until delivered'.padEnd(34)} ${median(deliveries).toFixed(3).padStart(10)} ms\n`);
  process.stdout.write(`  ${'host: the same as a JSON field'.padEnd(34)} ${median(asField).toFixed(3).padStart(10)} ms\n`);
  process.stdout.write(`  ${'page: its own JSON.parse of it'.padEnd(34)} ${median(parses).toFixed(3).padStart(10)} ms\n`);
  process.stdout.write(`  ${'protocol floor: no-op 64 KiB'.padEnd(34)} ${median(floor).toFixed(3).padStart(10)} ms\n`);
}

// The times of COUNT sends of `bytes` bytes in no-op pieces, after two warm-up sends.
async function protocolFloor(bytes, service) {
  const { spki } = h.certs();
  const env = await Environment.launch({ executablePath: CHROMIUM, userDataDir: h.tempDir('floor-bench'), args: h.testBrowserArgs(spki) });
  try {
    const page = await env.context.newPage();
    await page.goto(service.url('localhost', '/plain.html'));
    const cdp = await env.context.newCDPSession(page);
    const pieces = [];
    for (let left = bytes; left > 0; left -= PIECE_BYTES) pieces.push(`/*${'x'.repeat(Math.min(left, PIECE_BYTES))}*/0`);
    const times = [];
    for (let i = -2; i < COUNT; ++i) {
      const t = performance.now();
      await Promise.all(pieces.map((expression) => cdp.send('Runtime.evaluate', { expression })));
      if (i >= 0) times.push(performance.now() - t);
    }
    return times;
  } finally {
    await env.context.close();
  }
}

runBench(LIMIT_MS, main);
