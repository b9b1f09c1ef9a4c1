'use strict';
// Every way the host can end, with browsers open: none of them may leave a Chromium behind.

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const h = require('./helpers');

// Closing browsers takes long on a loaded machine.
const LIMIT = { timeout: 180000 };

let service;
let browserArgs;

before(async () => {
  browserArgs = h.testBrowserArgs(h.certs().spki);
  service = await h.startService();
});

after(async () => {
  if (service) await service.stop();
});

describe('the host ends', { concurrency: true }, () => {
  const ways = [
    // [how, what is done to the host, expected exit, environments open]
    ['SIGTERM', (child) => child.kill('SIGTERM'), { code: 0, signal: null }, 2],
    ['SIGINT', (child) => child.kill('SIGINT'), { code: 0, signal: null }, 1],
    ['its stdin closes', (child) => child.stdin.end(), { code: 0, signal: null }, 1],
    ['it is killed', (child) => child.kill('SIGKILL'), { code: null, signal: 'SIGKILL' }, 1],
  ];
  for (const [how, end, expected, count] of ways) {
    test(`when ${how}, with no Chromium left`, LIMIT, async () => {
      const host = await h.startHost({ args: browserArgs });
      try {
        const envs = [];
        for (let i = 0; i < count; i++) envs.push(await h.openController(host));
        // One of them busy loading a page.
        const [busy] = envs;
        busy.client.request('navigate', { controller: busy.controller, url: service.url('localhost', '/webview') }).catch(() => {});
        end(host.child);
        assert.deepEqual(await h.waitExit(host.child), expected);
        for (const { userDataDir } of envs) assert.deepEqual(await h.waitNoProcesses(userDataDir), [], userDataDir);
      } finally {
        host.child.kill('SIGKILL');
      }
    });
  }
});
