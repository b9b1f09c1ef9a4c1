#!/usr/bin/env node
// The bare page -> binding -> Node -> page round trip, the reference of a page's keepalive in
// the client: the same Chromium with the host's own launch (executable, flags, persistent
// profile), a plain page from the HTTPS test service, and a `Runtime.addBinding` binding on a
// CDP session of this process. Each binding call is answered with one `Runtime.evaluate` into
// the page that calls it; the page times each trip with performance.now() and takes the next
// one at once. A second pass alternates trips without and with the line the client's page
// script writes to the console before each call: that line's share of a keepalive, the two
// sides under the same load.
//
//   node bench/keepalive_bare.js [count]     (default 500, after 50 warm-up trips)
'use strict';

const path = require('node:path');
const { h, runWithin, TRIPS, tripFigures, quantile } = require(path.join(__dirname, 'lib', 'host_bench'));
const { Environment } = require(path.join(__dirname, '..', 'browser-host', 'lib', 'environment'));

const COUNT = Number(process.argv[2] || 500);
const WARMUP = 50;
const LIMIT_MS = 120000;
const CHROMIUM = '/usr/bin/chromium'; // the host's default browser
const BINDING = '__benchTrip';

async function main() {
  if (!(COUNT >= 1)) throw new Error(`count must be a number >= 1, not ${process.argv[2]}`);
  const { spki } = h.certs();
  const service = await h.startService();
  const env = await Environment.launch({ executablePath: CHROMIUM, userDataDir: h.tempDir('bare-bench'), args: h.testBrowserArgs(spki) });
  try {
    const page = await env.context.newPage();
    const cdp = await env.context.newCDPSession(page);
    await cdp.send('Runtime.enable');
    await cdp.send('Runtime.addBinding', { name: BINDING });
    cdp.on('Runtime.bindingCalled', ({ name, payload, executionContextId }) => {
      if (name !== BINDING) return;
      cdp
        .send('Runtime.evaluate', { expression: `globalThis.__benchAnswer(${JSON.stringify(payload)})`, contextId: executionContextId })
        .catch(() => {});
    });
    await page.goto(service.url('localhost', '/plain.html'));
    const trips = async (count, alternate) => {
      const { result, exceptionDetails } = await cdp.send('Runtime.evaluate', {
        expression: `${TRIPS(BINDING)}(${WARMUP}, ${count}, ${alternate})`,
        awaitPromise: true,
        returnByValue: true,
        timeout: LIMIT_MS,
      });
      if (exceptionDetails) throw new Error(`the page's trips failed: ${exceptionDetails.text}`);
      return result.value;
    };
    const sorted = (v) => v.slice().sort((a, b) => a - b);
    const bare = sorted(await trips(COUNT, false));
    const alternated = await trips(2 * COUNT, true);
    const plain = sorted(alternated.filter((_, i) => i % 2 === 0));
    const logged = sorted(alternated.filter((_, i) => i % 2 === 1));
    const rows = [
      ...tripFigures(bare),
      ['alternated-plain ms', quantile(plain, 0.5).toFixed(3)],
      ['alternated-logged ms', quantile(logged, 0.5).toFixed(3)],
    ];
    process.stdout.write('bare page -> binding -> Node -> page round trip (alternated: medians of trips without and with the page script\'s console line, taken in turn)\n');
    for (const [k, v] of rows) process.stdout.write(`  ${k.padEnd(20)} ${v.padStart(10)}\n`);
  } finally {
    await Promise.all([env.close(), service.stop()]);
  }
}

runWithin(LIMIT_MS, main);
