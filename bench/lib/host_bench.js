'use strict';
// What the Node benches share: a browser host and the HTTPS test service of their own for one
// run, within a time limit, and a failure that ends the process with its stack.

const path = require('node:path');
const h = require(path.join(__dirname, '..', '..', 'browser-host', 'test', 'helpers'));

// Runs bench() to its end; the process fails with the error's stack, or when it takes longer
// than limitMs.
function runWithin(limitMs, bench) {
  const watchdog = setTimeout(() => {
    process.stderr.write(`benchmark did not finish in ${limitMs} ms\n`);
    process.exit(1);
  }, limitMs);
  bench().then(
    () => clearTimeout(watchdog),
    (err) => {
      process.stderr.write(`${err.stack || err}\n`);
      process.exit(1);
    },
  );
}

// Runs bench({ host, service }) beside both, which stop afterwards; the process fails when
// the whole run takes longer than limitMs.
function runBench(limitMs, bench) {
  runWithin(limitMs, async () => {
    const { spki } = h.certs();
    const [host, service] = await Promise.all([h.startHost({ args: h.testBrowserArgs(spki) }), h.startService()]);
    try {
      await bench({ host, service });
    } finally {
      await Promise.all([host.stop(), service.stop()]);
    }
  });
}

// In the page: the trips one after another through the binding `binding`, each resolved by
// the answer that Node evaluates; with `alternate`, every second trip writes the page
// script's console line first.
const TRIPS = (binding) => `(async (warmup, count, alternate) => {
  const post = globalThis[${JSON.stringify(binding)}];
  const times = [];
  for (let i = -warmup; i < count; ++i) {
    const t = performance.now();
    await new Promise((resolve) => {
      globalThis.__benchAnswer = resolve;
      if (alternate && i & 1) console.log('norvanelocalapi_async dispatchEvent: ' + JSON.stringify({ function: 'keepalive', args: {}, callId: i }));
      post('rt:' + i);
    });
    if (i >= 0) times.push(performance.now() - t);
  }
  return times;
})`;

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))];
}

// The figures of a run of trips (ms): their count, median, p95 and mean.
function tripFigures(times) {
  const sorted = times.slice().sort((a, b) => a - b);
  return [
    ['messages', String(sorted.length)],
    ['median ms', quantile(sorted, 0.5).toFixed(3)],
    ['p95 ms', quantile(sorted, 0.95).toFixed(3)],
    ['mean ms', (sorted.reduce((s, v) => s + v, 0) / sorted.length).toFixed(3)],
  ];
}

module.exports = { h, quantile, runBench, runWithin, TRIPS, tripFigures };
