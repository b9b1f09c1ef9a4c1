'use strict';
// The pages' own channel: a WebSocket on loopback per top document, from the page shim to the
// host. The browser's protocol carries only what the browser must attribute: the page
// registers a one-time key through the binding, and the browser names the execution context of
// that call. The socket that then presents the key speaks for that context and no other.

const crypto = require('node:crypto');
const { WebSocketServer } = require('ws');
const { MAX_LINE_BYTES } = require('./wire');

// A socket must present a registered key this soon after it opened.
const KEY_WAIT_MS = 2000;
const KEY_PATTERN = /^[0-9a-f]{32}$/;
// The host's word to the page that its key was taken: the page's messages go on the socket.
const READY = 'ready';
// The page's word that it dispatched a message of the host's: the next may follow.
const DISPATCHED = 'd';

class Channels {
  // The server listens on 127.0.0.1 only; `port` is known once `listen` resolves.
  constructor() {
    this.owners = new Map(); // key → bind(socket), from the registration until its socket came
    this.waiting = new Map(); // key → socket that presented it before its registration arrived
    this.server = null;
    this.port = 0;
  }

  listen() {
    return new Promise((resolve, reject) => {
      const server = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: MAX_LINE_BYTES, perMessageDeflate: false });
      server.once('error', reject);
      server.once('listening', () => {
        server.off('error', reject);
        server.on('error', () => {});
        this.server = server;
        this.port = server.address().port;
        server.on('connection', (socket) => this.accept(socket));
        resolve(this);
      });
    });
  }

  // The key arrived through the binding of a context the host knows; bind(socket) gives that
  // context its socket and returns what takes the socket's later messages. A key is taken
  // once, and only a well-formed one.
  register(key, bind) {
    if (typeof key !== 'string' || !KEY_PATTERN.test(key) || this.owners.has(key)) return;
    const socket = this.waiting.get(key);
    if (socket) {
      this.waiting.delete(key);
      socket.bindTo(bind);
    } else {
      this.owners.set(key, bind);
    }
  }

  // A registration whose context went before its socket came is dropped with it.
  unregister(key) {
    this.owners.delete(key);
  }

  // The first frame must be a key; what follows it waits until the socket is bound (the
  // socket may come before the browser has told the registration), and is then handed on in
  // order. No key, a malformed one, or none registered within KEY_WAIT_MS closes the socket.
  accept(socket) {
    socket.on('error', () => {});
    let key = null;
    let take = null; // the bound context's taker of messages
    const early = [];
    const timer = setTimeout(() => socket.terminate(), KEY_WAIT_MS);
    socket.on('close', () => {
      clearTimeout(timer);
      if (key !== null && this.waiting.get(key) === socket) this.waiting.delete(key);
    });
    socket.bindTo = (bind) => {
      clearTimeout(timer);
      take = bind(socket);
      for (const [data, isBinary] of early.splice(0)) take(data, isBinary);
    };
    socket.on('message', (data, isBinary) => {
      if (take) return take(data, isBinary);
      if (key !== null) return early.push([data, isBinary]);
      key = isBinary ? '' : data.toString('latin1');
      if (!KEY_PATTERN.test(key) || this.waiting.has(key)) {
        socket.terminate();
        return;
      }
      const bind = this.owners.get(key);
      if (!bind) {
        this.waiting.set(key, socket);
        return;
      }
      this.owners.delete(key);
      socket.bindTo(bind);
    });
  }

  close() {
    if (this.server) this.server.close();
    for (const client of this.server ? this.server.clients : []) client.terminate();
  }
}

// 128 random bits, as the page makes them; for tests and benches that speak for a page.
function newKey() {
  return crypto.randomBytes(16).toString('hex');
}

module.exports = { Channels, DISPATCHED, KEY_WAIT_MS, READY, newKey };
