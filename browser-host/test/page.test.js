'use strict';
// What pages see and send: added scripts, web messages both ways, script execution, the
// user agent, navigation events. One host and one test service for the whole file; each
// test works on a controller of its own in a shared environment.

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const net = require('node:net');
const path = require('node:path');
const h = require('./helpers');

const LIMIT = { timeout: 60000 };

let host;
let service;
let client;
const logFile = path.join(h.tempDir('service-log'), 'requests.jsonl');

before(async () => {
  ({ host, service, client } = await h.startSharedHost({ log: logFile }));
});

after(() => h.stopSharedHost({ host, service, client }));

async function newController() {
  return (await client.ok('createController')).controller;
}

const messagesOf = (controller) => client.events.filter((e) => e.event === 'message' && e.controller === controller);

// Waits for `count` messages of a controller from event index `from` on, and returns them.
async function waitMessages(controller, from, count) {
  const since = () => client.events.slice(from).filter((e) => e.event === 'message' && e.controller === controller);
  await client.waitFor(() => since().length >= count, 30000, 'messages');
  return since();
}
// Addresses of the sourceChanged events of a controller, from event index `from` on.
const sourcesSince = (controller, from) =>
  client.events
    .slice(from)
    .filter((e) => e.event === 'sourceChanged' && e.controller === controller)
    .map((e) => e.source);

async function evaluate(controller, script) {
  return JSON.parse((await client.ok('executeScript', { controller, script })).json);
}

describe('scripts added to every document', () => {
  const first = "window.__order = (window.__order || []).concat('added-1'); var addedByFirst = 'global';";
  const second = "window.__order.push('added-2:' + typeof addedByFirst);";
  // The page's first inline script records 'page:<has webview>:<type of the first
  // script's var>', then an external script of the page pushes 'page-external'.
  const expected = ['added-1', 'added-2:string', 'page:webview:string', 'page-external'];

  test('run in order, as scripts, before the page, in every later document', LIMIT, async () => {
    const c = await newController();
    const ids = [];
    for (const script of [first, second]) ids.push((await client.ok('addScript', { controller: c, script })).scriptId);
    assert.equal(typeof ids[0], 'string');
    assert.notEqual(ids[0], ids[1]);

    const cases = [
      ['first document', 'navigate', service.url('localhost', '/order')],
      ['after reload', 'executeScript', 'location.reload()'],
      // Another site: Chromium swaps the renderer process, the scripts must follow.
      ['after cross-site navigation', 'navigate', service.url('hostile.test', '/order')],
    ];
    for (const [name, op, arg] of cases) {
      const from = client.events.length;
      await client.ok(op, op === 'navigate' ? { controller: c, url: arg } : { controller: c, script: arg });
      await client.waitEvent((e) => e.event === 'sourceChanged' && e.controller === c, { from });
      assert.deepEqual(await waitForOrder(c), expected, name);
    }
  });

  test('a script added later applies from the next document on', LIMIT, async () => {
    const c = await newController();
    await client.ok('navigate', { controller: c, url: service.url('localhost', '/order') });
    await waitForOrder(c);
    await client.ok('addScript', { controller: c, script: first });
    assert.deepEqual(await evaluate(c, 'typeof addedByFirst'), 'undefined', 'current document untouched');
    await client.ok('navigate', { controller: c, url: service.url('localhost', '/order?again') });
    assert.deepEqual(await waitForOrder(c), ['added-1', 'page:webview:string', 'page-external']);
  });

  // The external script has run once the document has loaded.
  async function waitForOrder(c) {
    const deadline = Date.now() + 30000;
    for (;;) {
      const order = await evaluate(c, "document.readyState === 'complete' ? window.__order : null");
      if (order || Date.now() > deadline) return order;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
});

describe('messages from the page', () => {
  test('strings and JSON values arrive with the address of the posting document', LIMIT, async () => {
    const c = await newController();
    const address = service.url('localhost', '/plain');
    await client.ok('navigate', { controller: c, url: address });
    const cases = [
      // [value posted, expected fields of the event]
      ['"text with ünïcödé and \\n"', { string: 'text with ünïcödé and \n' }],
      ['""', { string: '' }],
      // Not valid UTF-16: the client must be able to see that, so it is passed unchanged.
      // Not well-formed UTF-16: the code units cross as hexadecimal, exactly as posted.
      ['"\\ud800 lone"', { stringUtf16: 'd8000020006c006f006e0065' }],
      ['{ a: 1, b: [true, null] }', { json: '{"a":1,"b":[true,null]}' }],
      ['42', { json: '42' }],
      ['"{\\"looks\\":\\"like json\\"}"', { string: '{"looks":"like json"}' }],
      ['undefined', { json: 'null' }],
    ];
    const from = client.events.length;
    for (const [value] of cases) {
      await client.ok('executeScript', { controller: c, script: `window.chrome.webview.postMessage(${value})` });
    }
    const got = await waitMessages(c, from, cases.length);
    // The browser names the document: one opaque id for all of them, not given by the page.
    const document = got[0].document;
    assert.match(document, /^-?\d+\.-?\d+$/);
    assert.deepEqual(
      got,
      cases.map(([, fields]) => ({ event: 'message', controller: c, source: address, document, ...fields })),
    );
  });

  test('the address is the one at posting time, even when the document changes right after', LIMIT, async () => {
    const c = await newController();
    const address = service.url('localhost', '/plain');
    await client.ok('navigate', { controller: c, url: address });
    const from = client.events.length;
    await client.ok('executeScript', {
      controller: c,
      script:
        "chrome.webview.postMessage('before-push'); history.pushState(null, '', 'pushed');" +
        "chrome.webview.postMessage('after-push'); chrome.webview.postMessage('leaving'); location.href = 'order';",
    });
    const got = await waitMessages(c, from, 3);
    assert.deepEqual(
      got.map((m) => [m.string, m.source]),
      [
        ['before-push', address],
        ['after-push', service.url('localhost', '/pushed')],
        ['leaving', service.url('localhost', '/pushed')],
      ],
    );
    await client.waitEvent((e) => e.event === 'sourceChanged' && e.source === service.url('localhost', '/order'), { from });
  });

  test('messages of iframes, same-site or cross-site, are not delivered', LIMIT, async () => {
    const c = await newController();
    const frames = [service.url('localhost', '/frame.html'), service.url('hostile.test', '/frame.html')];
    const from = client.events.length;
    await client.ok('navigate', { controller: c, url: service.url('localhost', `/webview?frames=${frames.join(',')}`) });
    // The top document reports once every frame has posted its messages and what API it had.
    const done = await client.waitEvent((e) => e.controller === c && /^frames-done:/.test(e.string || ''), { from });
    const port = service.port;
    // Cross-site frames run in a process of their own and get no webview at all.
    assert.equal(done.string, `frames-done:function@localhost:${port},undefined@hostile.test:${port}`);
    const message = (e) => e.event === 'message' && e.controller === c;
    assert.deepEqual(await h.eventsWithin(client, client.events.length, message, 300), [], 'no stray frame message');
    assert.deepEqual(
      messagesOf(c).map((m) => m.string),
      ['webview-ready', done.string],
    );
  });

});

describe('messages to the page', () => {
  test('postMessage reaches the listeners of the current document, in order', LIMIT, async () => {
    const c = await newController();
    const ready = client.events.length;
    await client.ok('navigate', { controller: c, url: service.url('localhost', '/webview') });
    await client.waitEvent((e) => e.controller === c && e.string === 'webview-ready', { from: ready });
    // Large ones cross in pieces of 64 Ki units: a pair and a lone surrogate on a boundary.
    const texts = ['ping', '', '{"callId":1}', 'ünïcödé 😀', '\udc00 lone', 'x'.repeat(100000),
      'a'.repeat(65535) + '😀' + '"\\'.repeat(70000), 'b'.repeat(65535) + '\ud800\ud800c', 'after the large ones'];
    const from = client.events.length;
    for (const message of texts) await client.ok('postMessage', { controller: c, message });
    // And as raw UTF-8 after the line, as the client sends them (the texts UTF-8 can hold).
    const raw = texts.filter((t) => t.isWellFormed());
    for (const message of raw) await client.ok('postMessage', { controller: c }, undefined, message);
    const textOf = (m) =>
      m.stringUtf16 === undefined ? m.string : m.stringUtf16.match(/..../g).map((u) => String.fromCharCode(parseInt(u, 16))).join('');
    const echoes = (await waitMessages(c, from, texts.length + raw.length)).map(textOf);
    assert.deepEqual(echoes, [...texts, ...raw].map((t) => `echo:${t}`));
  });

  test('postMessage to a document reaches it only while it is the top document', LIMIT, async () => {
    const c = await newController();
    const ready = client.events.length;
    await client.ok('navigate', { controller: c, url: service.url('localhost', '/webview') });
    const first = await client.waitEvent((e) => e.controller === c && e.string === 'webview-ready', { from: ready });
    let from = client.events.length;
    await client.ok('postMessage', { controller: c, message: 'to-first', document: first.document });
    assert.equal((await waitMessages(c, from, 1))[0].string, 'echo:to-first');

    // The same address again: a new document, so another name, and the first one gets nothing.
    const again = client.events.length;
    await client.ok('navigate', { controller: c, url: service.url('localhost', '/webview') });
    const second = await client.waitEvent((e) => e.controller === c && e.string === 'webview-ready', { from: again });
    assert.notEqual(second.document, first.document);
    from = client.events.length;
    for (const document of [first.document, 'not-a-document', '']) {
      const reply = await client.request('postMessage', { controller: c, message: 'stale', document });
      assert.deepEqual([reply.ok, reply.error], [false, 'the document is gone'], document);
    }
    const bad = await client.request('postMessage', { controller: c, message: 'x', document: 7 });
    assert.equal(bad.error, 'field "document" must be a string');
    await client.ok('postMessage', { controller: c, document: second.document }, undefined, 'to-second');
    assert.deepEqual((await waitMessages(c, from, 1)).map((m) => m.string), ['echo:to-second']);
  });

  test('the event is a MessageEvent; removed listeners are not called', LIMIT, async () => {
    const c = await newController();
    await client.ok('navigate', { controller: c, url: service.url('localhost', '/plain') });
    await client.ok('executeScript', {
      controller: c,
      script:
        'window.got = []; const keep = (e) => got.push([e instanceof MessageEvent, e.data]);' +
        'const drop = () => got.push("removed listener called");' +
        "chrome.webview.addEventListener('message', keep); chrome.webview.addEventListener('message', drop);" +
        "chrome.webview.removeEventListener('message', drop);",
    });
    await client.ok('postMessage', { controller: c, message: 'hi' });
    assert.deepEqual(await evaluate(c, 'window.got'), [[true, 'hi']]);
  });
});

describe('executeScript', () => {
  test('answers the JSON of the script result, or the error it threw', LIMIT, async () => {
    const c = await newController();
    await client.ok('navigate', { controller: c, url: service.url('localhost', '/plain') });
    const cases = [
      // [script, expected json text] or [script, RegExp for the error]
      ['1 + 2', '3'],
      ['({ a: 1, b: [true, null, "x"] })', '{"a":1,"b":[true,null,"x"]}'],
      ['undefined', 'null'],
      ['console.log("no value")', 'null'],
      ['"text"', '"text"'],
      ['null', 'null'],
      ['[NaN, -0, Infinity]', '[null,0,null]'],
      ['-0', '0'],
      ['NaN', 'null'],
      // A script, not an expression: statements, and its last value is the result.
      ['var q = 5; if (q > 1) { q * 2; }', '10'],
      ['({ toJSON() { return "custom"; } })', '"custom"'],
      ['(function f() {})', 'null'],
      ['Symbol("s")', 'null'],
      ['Promise.resolve(1)', '{}'],
      ['location.pathname + (window === window.top)', '"/plaintrue"'],
      ['throw new Error("boom")', /^Uncaught Error: boom$/],
      ['throw 5', /^Uncaught 5$/],
      ['syntax error here', /SyntaxError/],
      ['(() => { const o = {}; o.self = o; return o; })()', /JSON.*circular/i],
      ['10n', /BigInt/],
    ];
    // Sent all at once: replies must still belong to their own requests.
    const replies = await Promise.all(cases.map(([script]) => client.request('executeScript', { controller: c, script })));
    cases.forEach(([script, expected], i) => {
      const reply = replies[i];
      if (expected instanceof RegExp) {
        assert.equal(reply.ok, false, script);
        assert.match(reply.error, expected, script);
      } else {
        assert.equal(reply.ok, true, `${script}: ${reply.error}`);
        assert.equal(reply.json, expected, script);
      }
    });
  });

  test('a reload sent right after navigate reloads the new document', LIMIT, async () => {
    const c = await newController();
    const oldPage = service.url('localhost', '/plain?old');
    const newPage = service.url('localhost', '/order?new');
    await client.ok('navigate', { controller: c, url: oldPage });
    const before = service.requests().length;
    const from = client.events.length;
    // No waiting in between: the host must finish the navigation before the script runs.
    const replies = await Promise.all([
      client.request('navigate', { controller: c, url: newPage }),
      client.request('executeScript', { controller: c, script: 'window.location.reload(true);' }),
    ]);
    assert.deepEqual(replies.map((r) => [r.ok, r.json]), [[true, undefined], [true, 'null']]);
    await client.waitFor(() => sourcesSince(c, from).length >= 2, 30000, 'two navigations');
    assert.deepEqual(sourcesSince(c, from), [newPage, newPage]);
    assert.equal(await evaluate(c, "performance.getEntriesByType('navigation')[0].type"), 'reload');
    const documents = service
      .requests()
      .slice(before)
      .filter((r) => r.path === '/plain' || r.path === '/order')
      .map((r) => r.path);
    assert.deepEqual(documents, ['/order', '/order']);
  });
});

describe('navigation', () => {
  test('sourceChanged follows the top document: navigate, history, reload', LIMIT, async () => {
    const c = await newController();
    const a = service.url('localhost', '/plain');
    const b = service.url('hostile.test', '/webview#part');
    const from = client.events.length;
    await client.ok('navigate', { controller: c, url: a });
    await client.ok('executeScript', { controller: c, script: "history.pushState(null, '', '?state=1')" });
    await client.ok('navigate', { controller: c, url: b });
    await client.ok('executeScript', { controller: c, script: 'location.reload()' });
    const expected = [a, `${a}?state=1`, b, b];
    await client.waitFor(() => sourcesSince(c, from).length >= expected.length, 30000, 'sourceChanged');
    assert.deepEqual(sourcesSince(c, from), expected);
  });

  test('a load that fails still answers ok, with the reason; a bad address is an error', LIMIT, async () => {
    const c = await newController();
    const closedPort = await freePort();
    const failed = await client.ok('navigate', { controller: c, url: `https://localhost:${closedPort}/` });
    assert.match(failed.navigationError, /ERR_CONNECTION_REFUSED/);
    const bad = await client.request('navigate', { controller: c, url: 'not an address' });
    assert.equal(bad.ok, false);
    assert.match(bad.error, /invalid URL/i);
    // The controller goes on working after both.
    const next = service.url('localhost', '/plain');
    await client.ok('navigate', { controller: c, url: next });
    assert.equal(await evaluate(c, 'location.href'), next);
  });
});

describe('user agent', () => {
  test('applies to navigator.userAgent and to the requests, on every site', LIMIT, async () => {
    const c = await newController();
    const userAgent = 'NorvaneDesktopClient / 1.2.3-test (Windows)';
    await client.ok('setUserAgent', { controller: c, userAgent });
    for (const site of ['localhost', 'hostile.test']) {
      const before = service.requests().length;
      await client.ok('navigate', { controller: c, url: service.url(site, `/order?ua=${site}`) });
      assert.equal(await evaluate(c, 'navigator.userAgent'), userAgent, `navigator on ${site}`);
      // The document and the script it loads.
      await h.poll(() => service.requests().slice(before).some((r) => r.path === '/order-late.js'), 'script request');
      const seen = service
        .requests()
        .slice(before)
        .filter((r) => ['/order', '/order-late.js'].includes(r.path))
        .map((r) => [r.path, r.host, r.userAgent]);
      const hostPort = `${site}:${service.port}`;
      assert.deepEqual(seen, [
        ['/order', hostPort, userAgent],
        ['/order-late.js', hostPort, userAgent],
      ]);
    }
  });

  test('createController reports the browser default; setUserAgent replaces it, empty text restores it', LIMIT, async () => {
    const reply = await client.ok('createController');
    assert.match(reply.userAgent, /Chrome\/\d+/);
    assert.equal(reply.source, 'about:blank');
    const c = reply.controller;
    const seen = [];
    for (const userAgent of [null, 'NorvaneDesktopClient / x', '']) {
      if (userAgent !== null) await client.ok('setUserAgent', { controller: c, userAgent });
      await client.ok('navigate', { controller: c, url: service.url('localhost', `/plain?${seen.length}`) });
      seen.push(await evaluate(c, 'navigator.userAgent'));
    }
    // An empty text gives the browser's own back.
    assert.deepEqual(seen, [reply.userAgent, 'NorvaneDesktopClient / x', reply.userAgent]);
  });
});

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}
