#!/usr/bin/env node
// Local HTTPS stand-in for the update server and the bootstrapper download in tests.
//
//   node update_server.js --cert server.pem --key server.key --control DIR [--port N] [--lifetime S]
//
// Listens on 127.0.0.1 only. Before each answer it reads DIR/mode (one line; a test rewrites
// it between runs) and answers every path by it:
//   status CODE      CODE with the bytes of DIR/body (none for 204 and 304)
//   redirect N       N redirects (302, then /hop/N-1 ... /hop/1), then 200 with DIR/body
//   stall-head       reads the request and never answers
//   stall-body       sends a head promising 1000 bytes, 10 of them, and nothing more
// Each request is appended to DIR/requests.jsonl as {method, url, headers, answer,
// connection, onConnection, at}. Prints
// "SERVING <port>" when ready (waiting up to 2 minutes for a port that another server holds);
// ends on SIGTERM/SIGINT, when its standard input closes, and after S seconds (default 240) in
// any case.
'use strict';

const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');

function parseArgs(argv) {
  const opts = { port: 443, cert: null, key: null, control: null, lifetime: 240 };
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (!(name in opts) || argv[i + 1] === undefined) throw new Error(`unknown or incomplete option: ${argv[i]}`);
    opts[name] = ['port', 'lifetime'].includes(name) ? Number(argv[i + 1]) : argv[i + 1];
  }
  for (const needed of ['cert', 'key', 'control']) if (!opts[needed]) throw new Error(`--${needed} is required`);
  return opts;
}

const opts = parseArgs(process.argv.slice(2));
const file = (name) => path.join(opts.control, name);
const readOr = (name, fallback) => {
  try { return fs.readFileSync(file(name)); } catch { return fallback; }
};
const held = new Set();

let connections = 0;
function answer(req, res) {
  const [kind, arg] = readOr('mode', Buffer.from('status 404')).toString().trim().split(/\s+/);
  // Which connection and how many requests it carried, so a failed test shows reuse too.
  const socket = req.socket;
  if (!socket.norvaneId) socket.norvaneId = ++connections;
  socket.norvaneRequests = (socket.norvaneRequests || 0) + 1;
  fs.appendFileSync(file('requests.jsonl'), JSON.stringify({
    method: req.method, url: req.url, headers: req.headers,
    answer: [kind, arg].filter(Boolean).join(' '), connection: socket.norvaneId, onConnection: socket.norvaneRequests,
    at: new Date().toISOString(),
  }) + '\n');
  const body = readOr('body', Buffer.alloc(0));
  if (kind === 'status') {
    const code = Number(arg);
    if (code === 204 || code === 304) { res.writeHead(code); res.end(); return; }
    res.writeHead(code, { 'Content-Length': body.length });
    res.end(body);
  } else if (kind === 'redirect') {
    const hop = req.url.startsWith('/hop/') ? Number(req.url.slice(5)) : Number(arg);
    if (hop > 0) {
      res.writeHead(302, { Location: `/hop/${hop - 1}`, 'Content-Length': 0 });
      res.end();
    } else {
      res.writeHead(200, { 'Content-Length': body.length });
      res.end(body);
    }
  } else if (kind === 'stall-head') {
    held.add(res);
  } else if (kind === 'stall-body') {
    res.writeHead(200, { 'Content-Length': 1000 });
    res.write(Buffer.alloc(10, 0x41));
    held.add(res);
  } else {
    res.writeHead(400);
    res.end(`unknown mode ${kind}`);
  }
}

const server = https.createServer(
  { cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) }, answer);
server.keepAliveTimeout = 1000;

function stop() {
  for (const res of held) res.destroy();
  server.close();
  server.closeAllConnections();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
process.stdin.on('end', stop);
process.stdin.on('error', stop);
process.stdin.resume();
setTimeout(stop, opts.lifetime * 1000).unref();

// The port may still be held by another test's server for a while: try again, bounded.
let tries = 0;
server.on('error', (e) => {
  if (e.code !== 'EADDRINUSE' || ++tries > 240) throw e;
  setTimeout(() => {
    server.close();
    server.listen(opts.port, '127.0.0.1');
  }, 500);
});
server.on('listening', () => process.stdout.write(`SERVING ${server.address().port}\n`));
server.listen(opts.port, '127.0.0.1');
