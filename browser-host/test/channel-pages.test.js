'use strict';
// The pages' own channel in a real browser, the service's pages served from what the browser
// takes for a public address: only the service's origin may reach the channel, any other
// document keeps to the binding (with one line on the host's standard error), and the page's
// own scripts never get hold of the socket, whatever built-ins they patch.

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const h = require('./helpers');

const LIMIT = { timeout: 30000 };

let host;
let service;
let client;

before(async () => {
  const { spki } = h.certs();
  service = await h.startService();
  host = await h.startHost({
    args: [...h.testBrowserArgs(spki), `--ip-address-space-overrides=127.0.0.1:${service.port}=public`],
    extra: ['--service-origin', `https://localhost:${service.port}`],
  });
  client = await h.Client.connect(host.port);
  await client.ok('hello', { token: host.token, userDataDir: h.tempDir('profile') }, 30000);
});

after(() => h.stopSharedHost({ host, service, client }));

const fallBackLines = (site) =>
  host.stderr().split('\n').filter((l) => l.includes(`the document at https://${site}:${service.port}/`) && l.includes('no channel of its own'));

async function openPage(site, page) {
  const controller = (await client.ok('createController')).controller;
  const from = client.events.length;
  await client.ok('navigate', { controller, url: service.url(site, page) });
  return { controller, from };
}

const messageOf = (controller, from, match) =>
  client.waitEvent((e) => e.event === 'message' && e.controller === controller && match.test(e.string || ''), { from });

describe('the channel from a public address', () => {
  test("the service's origin gets one; another keeps to the binding, with one line, and its messages still come", LIMIT, async () => {
    for (const site of ['hostile.test', 'localhost']) {
      const { controller, from } = await openPage(site, '/webview.html');
      const ready = await messageOf(controller, from, /^webview-ready$/);
      for (const text of ['one', 'two']) await client.ok('postMessage', { controller, message: text, document: ready.document });
      await messageOf(controller, from, /^echo:two$/);
      const got = client.events.slice(from).filter((e) => e.event === 'message' && e.controller === controller);
      assert.deepEqual(got.map((e) => [e.string, e.document]), [['webview-ready', ready.document], ['echo:one', ready.document], ['echo:two', ready.document]], site);
    }
    await h.poll(() => fallBackLines('hostile.test').length === 1, 'the line of the document without a channel');
    // Written before its message went out, so it would be there by now.
    assert.deepEqual(fallBackLines('localhost'), []);
  });

  test("the page's scripts never see the socket or the replies beyond their own listener, whatever they patch", LIMIT, async () => {
    for (const site of ['localhost', 'hostile.test']) {
      const { controller, from } = await openPage(site, '/channel-attacks.html');
      const patched = await messageOf(controller, from, /^patched$/);
      for (const text of ['reply-1', 'reply-2']) await client.ok('postMessage', { controller, message: text, document: patched.document });
      const report = await messageOf(controller, from, /^report:/);
      assert.deepEqual(JSON.parse(report.string.slice('report:'.length)), { seen: [], replies: ['reply-1', 'reply-2'] }, site);
      // The browser's protocol has told every earlier binding call once it answers this.
      await client.ok('executeScript', { controller, script: '0' });
      const got = client.events.slice(from).filter((e) => e.event === 'message' && e.controller === controller);
      assert.deepEqual(got.map((e) => [e.string.slice(0, 7), e.document]), [['patched', patched.document], ['report:', patched.document]], site);
    }
  });

  test('same-origin and sandboxed frames get no channel, and what they post is dropped', LIMIT, async () => {
    const frames = [service.url('localhost', '/frame.html'), 'sandboxed:' + service.url('localhost', '/frame.html')];
    const { controller, from } = await openPage('localhost', `/webview?frames=${frames.join(',')}`);
    const done = await messageOf(controller, from, /^frames-done:/);
    await client.ok('executeScript', { controller, script: '0' });
    const got = client.events.slice(from).filter((e) => e.event === 'message' && e.controller === controller);
    assert.deepEqual(got.map((e) => e.string), ['webview-ready', done.string]);
  });
});
