#!/usr/bin/env node
// Browser host: drives headless Chromium for the Norvane client's browser layer over
// line-delimited JSON on a loopback TCP port. The protocol is described in PROTOCOL.md.
'use strict';

const crypto = require('node:crypto');
const net = require('node:net');
const { Connection, tokenMatches } = require('./lib/connection');
const { Environment, probeVersion } = require('./lib/environment');
const { Channels } = require('./lib/channel');

const SHUTDOWN_LIMIT_MS = 15000;

function usage(message) {
  process.stderr.write(
    `host.js: ${message}\n` +
      'usage: node host.js [--port N] [--token T] [--chromium PATH] [--chromium-arg ARG]... [--service-origin ORIGIN] [--exit-on-stdin-close]\n',
  );
  process.exit(2);
}

// 'https://host[:port]' of an address that is one, else null.
function originOf(text) {
  try {
    const url = new URL(text);
    return url.protocol === 'https:' && url.origin === text.replace(/\/$/, '') ? url.origin : null;
  } catch {
    return null;
  }
}

function parseArgs(argv) {
  const opts = {
    port: 0,
    token: process.env.NORVANE_BROWSER_TOKEN || null,
    chromium: '/usr/bin/chromium',
    chromiumArgs: [],
    serviceOrigin: null,
    exitOnStdinClose: false,
  };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    if (name === '--exit-on-stdin-close') {
      opts.exitOnStdinClose = true;
      continue;
    }
    const value = argv[++i];
    if (value === undefined) usage(`${name} needs a value`);
    switch (name) {
      case '--port':
        opts.port = Number(value);
        if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) usage(`bad port: ${value}`);
        break;
      case '--token':
        opts.token = value;
        break;
      case '--chromium':
        opts.chromium = value;
        break;
      case '--chromium-arg':
        opts.chromiumArgs.push(value);
        break;
      case '--service-origin':
        opts.serviceOrigin = originOf(value);
        if (!opts.serviceOrigin) usage(`bad origin: ${value}`);
        break;
      default:
        usage(`unknown option: ${name}`);
    }
  }
  if (!opts.token) opts.token = crypto.randomBytes(16).toString('hex');
  if (/\s/.test(opts.token)) usage('the token must not contain blanks');
  return opts;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  // The pages' own sockets: listening before the first page can ask for one.
  const channels = await new Channels().listen();
  const connections = new Set();
  const environments = new Map(); // user-data folder -> { refs, launched }
  let versionPromise = null;

  const host = {
    token: opts.token,
    executablePath: opts.chromium,
    args: opts.chromiumArgs,
    // The answer is kept; a failure is not (the next question tries again).
    version() {
      if (!versionPromise) {
        versionPromise = probeVersion(opts.chromium);
        versionPromise.catch(() => {
          versionPromise = null;
        });
      }
      return versionPromise;
    },
    // One browser per user-data folder, counted by the connections that use it.
    acquireEnvironment(dir, extraArgs) {
      let entry = environments.get(dir);
      if (!entry) {
        entry = {
          refs: 0,
          launched: Environment.launch({
            executablePath: opts.chromium,
            userDataDir: dir,
            args: [...opts.chromiumArgs, ...extraArgs],
            channels,
            serviceOrigin: opts.serviceOrigin,
          }),
        };
        environments.set(dir, entry);
        entry.launched.catch(() => {
          if (environments.get(dir) === entry) environments.delete(dir);
        });
      }
      entry.refs += 1;
      return entry.launched.catch((err) => {
        entry.refs -= 1;
        throw err;
      });
    },
    async releaseEnvironment(dir, env) {
      const entry = environments.get(dir);
      if (entry && (entry.refs -= 1) > 0) return;
      if (entry) environments.delete(dir);
      await env.close();
    },
    // The connection whose hello gave this key, if it still waits for its frame connection.
    frameKeyOwner(key) {
      return [...connections].find((c) => c.frameKey && tokenMatches(c.frameKey, key)) || null;
    },
    forget(conn) {
      connections.delete(conn);
    },
  };

  const server = net.createServer((socket) => {
    if (shuttingDown) {
      socket.destroy();
      return;
    }
    connections.add(new Connection(socket, host));
  });

  let shuttingDown = false;
  const shutdown = (code) => {
    if (shuttingDown) return;
    shuttingDown = true;
    server.close();
    channels.close();
    // Chromium processes still alive at exit are killed by the automation library's exit
    // hook; the limit only keeps a wedged browser from holding the host open.
    setTimeout(() => process.exit(code), SHUTDOWN_LIMIT_MS).unref();
    Promise.allSettled([...connections].map((c) => c.shutdown())).then(() => process.exit(code));
  };
  process.on('SIGTERM', () => shutdown(0));
  process.on('SIGINT', () => shutdown(0));
  process.on('SIGHUP', () => shutdown(0));
  if (opts.exitOnStdinClose) {
    process.stdin.on('end', () => shutdown(0));
    process.stdin.on('error', () => shutdown(0));
    process.stdin.resume();
  }
  process.on('uncaughtException', (err) => {
    process.stderr.write(`host.js: ${err && err.stack ? err.stack : err}\n`);
    shutdown(1);
  });
  process.on('unhandledRejection', (err) => {
    process.stderr.write(`host.js: unhandled rejection: ${err && err.stack ? err.stack : err}\n`);
  });

  server.on('error', (err) => {
    process.stderr.write(`host.js: ${err.message}\n`);
    process.exit(1);
  });
  server.listen(opts.port, '127.0.0.1', () => {
    const { port } = server.address();
    process.stdout.write(`LISTENING 127.0.0.1:${port} ${opts.token}\n`);
  });
  // The browser's version is asked at once and kept: a client's version query waits at most
  // 2 s, and a cold `chromium --version` can take longer. A rig waits for this line, so a
  // browser that only answered too slowly (a loaded machine) is asked again until it answers.
  const announceVersion = () =>
    host.version().then(
      (version) => process.stdout.write(`VERSION ${version}\n`),
      (err) => {
        if (err.timedOut) announceVersion();
      },
    );
  announceVersion();
}

main().catch((err) => {
  process.stderr.write(`host.js: ${err && err.message ? err.message : err}\n`);
  process.exit(1);
});
