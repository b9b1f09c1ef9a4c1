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

module.exports = { h, runBench, runWithin };
