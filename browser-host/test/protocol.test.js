'use strict';
// The wire contract: handshake, framing, errors. One host for the file; most cases need no
// browser at all.

const assert = require('node:assert/strict');
const net = require('node:net');
const { after, before, describe, test } = require('node:test');
const h = require('./helpers');

// Some cases send 64 MiB through the host: a loaded machine needs minutes for that.
const LIMIT = { timeout: 180000 };

let host;

before(async () => {
  host = await h.startHost();
});

after(async () => {
  if (host) await host.stop();
});

// Sends raw text and collects the host's lines until it closes the connection or
// `untilLines` lines have come.
function exchange(text, { untilLines = Infinity, timeoutMs = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port: host.port });
    let data = '';
    let closed = false;
    const lines = () => data.split('\n').filter(Boolean).map((l) => JSON.parse(l));
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`host sent ${JSON.stringify(data)} and did not finish in ${timeoutMs} ms`));
    }, timeoutMs);
    const finish = () => {
      clearTimeout(timer);
      socket.destroy();
      resolve({ lines: lines(), closed });
    };
    socket.setEncoding('utf8');
    socket.on('data', (d) => {
      data += d;
      if (lines().length >= untilLines) finish();
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      closed = true;
      finish();
    });
    socket.write(text);
  });
}

const line = (obj) => JSON.stringify(obj) + '\n';
const hello = (extra = {}) => line({ id: 1, op: 'hello', token: h.TOKEN, ...extra });

describe('start', () => {
  test('prints one LISTENING line with the port and the token given, then at most the VERSION line', LIMIT, () => {
    assert.match(host.stdout, new RegExp(`^LISTENING 127\\.0\\.0\\.1:${host.port} ${h.TOKEN}\\n(VERSION \\S+\\n)?$`));
  });

  // Two host starts at once; a loaded machine can take most of a minute for them.
  test('without --token, the token comes from NORVANE_BROWSER_TOKEN, or is random', { timeout: 90000 }, async () => {
    const [fromEnv, random] = await Promise.all([
      h.startHost({ env: { ...process.env, NORVANE_BROWSER_TOKEN: 'from-env' }, tokenOption: false }),
      h.startHost({ env: { ...process.env, NORVANE_BROWSER_TOKEN: '' }, tokenOption: false }),
    ]);
    try {
      assert.equal(fromEnv.token, 'from-env');
      assert.match(random.token, /^[0-9a-f]{32}$/);
    } finally {
      await Promise.all([fromEnv.stop(), random.stop()]);
    }
  });
});

describe('handshake', () => {
  const refused = [
    ['wrong token', hello({ token: 'wrong' }), /wrong token/],
    ['missing token', line({ id: 1, op: 'hello' }), /wrong token/],
    ['another op first', line({ id: 1, op: 'version' }), /first request must be hello/],
    ['malformed first line', '{"id": 1, "op": \n', /malformed JSON/],
  ];
  for (const [name, text, error] of refused) {
    test(`${name}: error reply, then the connection is closed`, LIMIT, async () => {
      // What follows the refused line must not be carried out.
      const { lines, closed } = await exchange(text + hello() + line({ id: 2, op: 'version' }));
      assert.equal(closed, true);
      assert.equal(lines.length, 1, JSON.stringify(lines));
      assert.equal(lines[0].ok, false);
      assert.match(lines[0].error, error);
    });
  }

  test('without userDataDir, version works and nothing else needs a browser', LIMIT, async () => {
    const { lines } = await exchange(
      hello() + line({ id: 2, op: 'version' }) + line({ id: 3, op: 'createController' }) + line({ id: 4, op: 'hello', token: h.TOKEN }),
      { untilLines: 4, timeoutMs: 120000 },
    );
    const byId = Object.fromEntries(lines.map((l) => [l.id, l]));
    assert.match(byId[1].version, /^\d+\.\d+\.\d+\.\d+$/);
    assert.equal(byId[2].version, byId[1].version);
    assert.deepEqual([byId[3].ok, byId[4].ok], [false, false]);
    assert.match(byId[3].error, /no environment/);
    assert.match(byId[4].error, /already/);
  });
  test('a browser slower to tell its version than the limit is asked again: the VERSION line comes', LIMIT, async () => {
    const fs = require('node:fs');
    const path = require('node:path');
    const dir = h.tempDir('slow-browser');
    const stand_in = path.join(dir, 'chromium');
    // Its first answer comes after the host's 10 s limit, later ones at once.
    fs.writeFileSync(stand_in, `#!/bin/sh\n[ -f "${dir}/asked" ] || { touch "${dir}/asked"; sleep 11; }\necho "Chromium 1.2.3.4"\n`, { mode: 0o755 });
    const slow = await h.startHost({ extra: ['--chromium', stand_in] });
    try {
      let out = slow.stdout;
      await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no VERSION line in ${JSON.stringify(out)}`)), 60000);
        const check = () => /^VERSION 1\.2\.3\.4$/m.test(out) && (clearTimeout(timer), resolve());
        slow.child.stdout.on('data', (d) => {
          out += d;
          check();
        });
        check();
      });
    } finally {
      await slow.stop();
    }
  });
  test('with no usable browser, hello answers an error (the client\'s "no runtime")', LIMIT, async () => {
    const broken = await h.startHost({ extra: ['--chromium', '/nonexistent/chromium'] });
    try {
      const client = await h.Client.connect(broken.port);
      const reply = await client.request('hello', { token: broken.token });
      assert.equal(reply.ok, false);
      assert.match(reply.error, /no browser at \/nonexistent\/chromium/);
      await client.closed;
    } finally {
      await broken.stop();
    }
  });
});

describe('requests after hello', () => {
  const cases = [
    // [what is sent, expected reply]
    ['{not json}', { id: null, ok: false, error: /malformed JSON/ }],
    ['[1, 2]', { id: null, ok: false, error: /JSON object/ }],
    [line({ id: 7, op: 'fly' }).trim(), { id: 7, ok: false, error: /unknown op: fly/ }],
    [line({ id: 8 }).trim(), { id: 8, ok: false, error: /"op"/ }],
    [line({ id: 9, op: 'navigate', controller: 99, url: 'about:blank' }).trim(), { id: 9, ok: false, error: /unknown controller: 99/ }],
    [line({ id: 10, op: 'executeScript', script: '1' }).trim(), { id: 10, ok: false, error: /unknown controller/ }],
  ];

  test('bad requests get an error reply and the connection stays usable', LIMIT, async () => {
    const text = hello() + cases.map(([t]) => t + '\n').join('') + line({ id: 99, op: 'version' });
    const { lines, closed } = await exchange(text, { untilLines: cases.length + 2, timeoutMs: 120000 });
    assert.equal(closed, false);
    // Replies are matched by id: the hello reply may come after the quick error replies.
    assert.equal(lines.find((l) => l.id === 1).ok, true);
    const others = lines.filter((l) => l.id !== 1);
    cases.forEach(([sent, expected], i) => {
      const got = others[i];
      assert.equal(got.id, expected.id, sent);
      assert.equal(got.ok, false, sent);
      assert.match(got.error, expected.error, sent);
    });
    assert.equal(others.at(-1).id, 99);
    assert.equal(others.at(-1).ok, true);
  });

  // A message may follow its line as raw bytes, the line saying how many ("bytes").
  const withBytes = (obj, bytes) => Buffer.concat([Buffer.from(line(obj)), Buffer.from(bytes)]);
  const byteCases = [
    // [what is sent, expected reply]
    [line({ id: 20, op: 'postMessage', controller: 99, bytes: -1 }), { id: 20, error: /field "bytes" must be a whole number/ }],
    [line({ id: 21, op: 'postMessage', controller: 99, bytes: 1.5 }), { id: 21, error: /field "bytes" must be a whole number/ }],
    [line({ id: 22, op: 'postMessage', controller: 99, bytes: '3' }), { id: 22, error: /field "bytes" must be a whole number/ }],
    [withBytes({ id: 23, op: 'postMessage', controller: 99, bytes: 3 }, [0x61, 0xff, 0x62]), { id: 23, error: /message is not valid UTF-8/ }],
    [withBytes({ id: 24, op: 'postMessage', controller: 99, message: 'x', bytes: 1 }, 'y'), { id: 24, error: /after the line, not in it/ }],
    // Line ends in the bytes are the message's, not lines of their own.
    [withBytes({ id: 25, op: 'postMessage', controller: 99, bytes: 16 }, '{"id":26}\n\r\n\n€'), { id: 25, error: /unknown controller: 99/ }],
    [withBytes({ id: 27, op: 'postMessage', controller: 99, bytes: 0 }, ''), { id: 27, error: /unknown controller: 99/ }],
  ];

  test('a bad count of bytes or a message that is not UTF-8 gets an error; the connection stays usable', LIMIT, async () => {
    const text = Buffer.concat([Buffer.from(hello()), ...byteCases.map(([sent]) => Buffer.from(sent)), Buffer.from(line({ id: 99, op: 'version' }))]);
    const { lines, closed } = await exchange(text, { untilLines: byteCases.length + 2, timeoutMs: 120000 });
    assert.equal(closed, false);
    const others = lines.filter((l) => l.id !== 1);
    assert.deepEqual(others.map((l) => l.id), [...byteCases.map(([, expected]) => expected.id), 99]);
    byteCases.forEach(([sent, expected], i) => {
      assert.equal(others[i].ok, false, sent.toString());
      assert.match(others[i].error, expected.error, sent.toString());
    });
    assert.equal(others.at(-1).ok, true);
  });

  test('bytes over 64 MiB get an error and the connection is closed', LIMIT, async () => {
    const { lines, closed } = await exchange(hello() + line({ id: 2, op: 'postMessage', controller: 1, bytes: 64 * 1024 * 1024 + 1 }), {
      timeoutMs: 120000,
    });
    assert.equal(closed, true);
    assert.deepEqual([lines.at(-1).id, lines.at(-1).ok], [2, false]);
    assert.match(lines.at(-1).error, /message longer than 67108864 bytes/);
  });

  test('a connection that ends before the announced bytes are in is reported on standard error', LIMIT, async () => {
    await exchange(hello() + line({ id: 5, op: 'postMessage', controller: 1, bytes: 10 }) + 'abc', { untilLines: 1 });
    await h.poll(() => /the connection ended 7 bytes short of the message of request 5/.test(host.stderr()), 'the short message on stderr');
  });

  test('a line over 64 MiB gets an error and the connection is closed', LIMIT, async () => {
    const { lines, closed } = await exchange(hello() + '"' + 'x'.repeat(64 * 1024 * 1024) + 'tail', { timeoutMs: 120000 });
    assert.equal(closed, true);
    const last = lines.at(-1);
    assert.equal(last.id, null);
    assert.equal(last.ok, false);
    assert.match(last.error, /longer than 67108864 bytes/);
  });

  test('quit answers and closes the connection; later lines are not read', LIMIT, async () => {
    const { lines, closed } = await exchange(hello() + line({ id: 2, op: 'quit' }) + line({ id: 3, op: 'version' }), {
      timeoutMs: 120000,
    });
    assert.equal(closed, true);
    assert.deepEqual(lines.map((l) => [l.id, l.ok]), [[1, true], [2, true]]);
  });
});
