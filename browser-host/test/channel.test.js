'use strict';
// The key rules of the pages' own sockets, against the real server with real sockets: only a
// socket that presents a registered key first is bound, once, and nothing it sent before is
// handed on unless it is.

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const WebSocket = require('ws');
const { Channels, newKey } = require('../lib/channel');

const LIMIT = { timeout: 30000 };

let channels;
before(async () => {
  channels = await new Channels().listen();
});
after(() => channels.close());

// Opens a socket, sends `first` (text, a Buffer for a binary frame, or nothing), then `then`;
// resolves with what it received and how it ended.
function attempt(first, then = []) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://127.0.0.1:${channels.port}`);
    const received = [];
    socket.on('error', reject);
    socket.on('open', () => {
      if (first !== undefined) socket.send(first, { binary: Buffer.isBuffer(first) });
      for (const text of then) socket.send(text);
    });
    socket.on('message', (data) => received.push(String(data)));
    socket.on('close', () => resolve({ received }));
    socket.opened = new Promise((r) => socket.once('open', r));
    attempt.last = socket;
  });
}

// A registration whose bound socket records what reached it, and says hello once bound.
function registered(key = newKey()) {
  const reached = [];
  let bound = 0;
  channels.register(key, (socket) => {
    bound += 1;
    socket.send('bound');
    return (data) => reached.push(String(data));
  });
  return { key, reached, bound: () => bound };
}

describe('channel keys', () => {
  test('a socket without a registered key first is closed, and what it sent reaches no one', LIMIT, async () => {
    const owner = registered();
    const cases = [
      // [what, first frame]
      ['no key at all', undefined],
      ['an empty key', ''],
      ['a made-up short key', 'k'],
      ['the key in upper case', owner.key.toUpperCase()],
      ['the key with a line end', owner.key + '\n'],
      ['the key as a binary frame', Buffer.from(owner.key)],
      ['a well-formed key never registered', newKey()],
    ];
    const ends = await Promise.all(cases.map(([, first]) => attempt(first, ['https://localhost/\nsforged'])));
    for (const [i, [what]] of cases.entries()) assert.deepEqual(ends[i].received, [], what);
    assert.deepEqual([owner.bound(), owner.reached], [0, []]);
  });

  test('the registered key binds one socket, once; a second socket with it is closed', LIMIT, async () => {
    const owner = registered();
    const first = attempt(owner.key, ['one', 'two']);
    const socket = attempt.last;
    await waitUntil(() => owner.reached.length === 2);
    const again = await attempt(owner.key, ['forged']);
    assert.deepEqual(again.received, []);
    assert.deepEqual([owner.bound(), owner.reached], [1, ['one', 'two']]);
    socket.close();
    assert.deepEqual((await first).received, ['bound']);
  });

  test('a socket that came before its registration is bound when it arrives, its frames in order', LIMIT, async () => {
    const key = newKey();
    const ended = attempt(key, ['early-1', 'early-2']);
    const socket = attempt.last;
    await socket.opened;
    // The server has the key once it answers a ping sent after it.
    await new Promise((resolve) => {
      socket.once('pong', resolve);
      socket.ping();
    });
    const owner = registered(key);
    await waitUntil(() => owner.reached.length === 2);
    assert.deepEqual([owner.bound(), owner.reached], [1, ['early-1', 'early-2']]);
    socket.close();
    assert.deepEqual((await ended).received, ['bound']);
  });

  test('a key dropped before its socket came binds nothing', LIMIT, async () => {
    const owner = registered();
    channels.unregister(owner.key);
    assert.deepEqual((await attempt(owner.key, ['forged'])).received, []);
    assert.deepEqual([owner.bound(), owner.reached], [0, []]);
  });
});

async function waitUntil(check) {
  while (!check()) await new Promise((r) => setImmediate(r));
}
