'use strict';
// Environments and controllers over time: persistent user data, folders in use, clients
// that leave, closing and crashing pages.

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const h = require('./helpers');

const LIMIT = { timeout: 60000 };

let service;
let browserArgs;

before(async () => {
  browserArgs = h.testBrowserArgs(h.certs().spki);
  service = await h.startService();
});

after(async () => {
  if (service) await service.stop();
});

async function evaluate(client, controller, script) {
  return JSON.parse((await client.ok('executeScript', { controller, script })).json);
}

describe('environments', () => {
  let host;
  before(async () => {
    host = await h.startHost({ args: browserArgs });
  });
  after(async () => {
    if (host) await host.stop();
  });

  test('user data persists across connections with the same folder; quit ends its browser', LIMIT, async () => {
    const page = service.url('localhost', '/plain');
    const first = await h.openController(host);
    await first.client.ok('navigate', { controller: first.controller, url: page });
    await first.client.ok('executeScript', { controller: first.controller, script: "localStorage.setItem('kept', 'yes')" });
    await first.client.ok('quit');
    await first.client.closed;
    assert.deepEqual(await h.waitNoProcesses(first.userDataDir), [], 'Chromium still running after quit');

    const results = await Promise.all(
      [first.userDataDir, h.tempDir('profile')].map(async (userDataDir) => {
        const again = await h.openController(host, { userDataDir });
        await again.client.ok('navigate', { controller: again.controller, url: page });
        const kept = await evaluate(again.client, again.controller, "localStorage.getItem('kept')");
        await again.client.ok('quit');
        return kept;
      }),
    );
    assert.deepEqual(results, ['yes', null], '[same folder, fresh folder]');
  });

  test('connections naming one folder share its browser; the last one to leave takes it', LIMIT, async () => {
    const [leaving, other] = await Promise.all([h.openController(host), h.openController(host)]);
    const sharing = await h.openController(host, { userDataDir: leaving.userDataDir });
    assert.equal(await evaluate(sharing.client, sharing.controller, '"shared"'), 'shared');
    // A connection reaches only its own pages, even in a shared browser.
    const foreign = await sharing.client.request('executeScript', { controller: leaving.controller, script: '1' });
    assert.equal(foreign.ok, false, 'another connection\'s controller answered');

    leaving.client.socket.destroy();
    await sharing.client.ok('executeScript', { controller: sharing.controller, script: '1' });
    assert.notDeepEqual(h.processesMentioning(leaving.userDataDir), [], 'the browser went while still in use');
    sharing.client.socket.destroy();
    assert.deepEqual(await h.waitNoProcesses(leaving.userDataDir), []);
    // The other folder's environment is unaffected.
    assert.equal(await evaluate(other.client, other.controller, '"still here"'), 'still here');
    await other.client.ok('quit');
  });

  test('the args text of hello reaches Chromium, quoted parts as one argument', LIMIT, async () => {
    const plainHost = await h.startHost(); // no test flags of its own
    try {
      const client = await h.Client.connect(plainHost.port);
      const [rules, spki] = browserArgs;
      await client.ok('hello', {
        token: plainHost.token,
        userDataDir: h.tempDir('profile'),
        args: `"${rules}"   ${spki}`,
      }, 30000);
      const { controller } = await client.ok('createController');
      const reply = await client.ok('navigate', { controller, url: service.url('hostile.test', '/plain') });
      assert.equal(reply.navigationError, undefined);
      assert.equal(await evaluate(client, controller, 'location.host'), `hostile.test:${service.port}`);
      await client.ok('quit');
    } finally {
      await plainHost.stop();
    }
  });
});

describe('controllers', () => {
  let host;
  let client;
  before(async () => {
    host = await h.startHost({ args: browserArgs });
    ({ client } = await h.openController(host));
  });
  after(async () => {
    if (host) await host.stop();
  });

  test('closeController ends the page; requests queued behind it fail; others go on', LIMIT, async () => {
    const [controller, other] = [(await client.ok('createController')).controller, (await client.ok('createController')).controller];
    assert.notEqual(other, controller);
    const replies = await Promise.all([
      client.request('closeController', { controller }),
      client.request('executeScript', { controller, script: '1' }),
    ]);
    assert.deepEqual(replies.map((r) => r.ok), [true, false]);
    assert.match(replies[1].error, /unknown controller/);
    const later = await client.request('executeScript', { controller, script: '1' });
    assert.match(later.error, /unknown controller/);
    assert.equal(await evaluate(client, other, '1 + 1'), 2);
    assert.equal(client.events.some((e) => e.event === 'closed'), false, 'closed event for a requested close');
  });

  test('a crashed page is reported with a closed event', LIMIT, async () => {
    const { controller } = await client.ok('createController');
    const from = client.events.length;
    await client.request('navigate', { controller, url: 'chrome://crash' });
    const event = await client.waitEvent((e) => e.event === 'closed', { from });
    assert.deepEqual(event, { event: 'closed', controller, reason: 'crashed' });
  });
});
