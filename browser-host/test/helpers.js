'use strict';
// Test rig: starts the host and the HTTPS test service as child processes and talks to
// the host through a small protocol client.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const HOST_JS = path.join(__dirname, '..', 'host.js');
const E2E_DIR = path.join(__dirname, '..', '..', 'tests', 'e2e');
const SERVICE_JS = path.join(E2E_DIR, 'service', 'server.js');
const CERTS_SH = path.join(E2E_DIR, 'certs.sh');
const PAGES_DIR = path.join(E2E_DIR, 'pages');
const TOKEN = 'test-token-5b1c';

// Folders made here (profiles, logs) go when the test process ends.
const madeDirs = [];
process.on('exit', () => {
  for (const dir of madeDirs) fs.rmSync(dir, { recursive: true, force: true });
});

function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `norvane-${prefix}-`));
  madeDirs.push(dir);
  return dir;
}

// The certificates are throwaway and reused between runs (certs.sh keeps valid ones).
function certs() {
  const dir = path.join(os.tmpdir(), `norvane-test-certs-${process.getuid()}`);
  execFileSync('bash', [CERTS_SH, dir], { stdio: ['ignore', 'ignore', 'inherit'], timeout: 30000 });
  return {
    dir,
    cert: path.join(dir, 'server.pem'),
    key: path.join(dir, 'server.key'),
    spki: fs.readFileSync(path.join(dir, 'spki.txt'), 'utf8').trim(),
  };
}

function testBrowserArgs(spki) {
  return [
    '--host-resolver-rules=MAP hostile.test 127.0.0.1, MAP localhost 127.0.0.1',
    `--ignore-certificate-errors-spki-list=${spki}`,
  ];
}

// Spawns a child and resolves with it once a stdout line matches `ready`. Its stdin is a
// pipe the child watches, so it also ends if this test process dies.
function spawnReady(args, ready, { timeoutMs = 60000, env } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'pipe'], env: env || process.env });
    let out = '';
    let err = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${path.basename(args[0])} did not get ready in ${timeoutMs} ms; stderr: ${err}`));
    }, timeoutMs);
    child.stderr.on('data', (d) => {
      err += d;
    });
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(ready);
      if (m) {
        clearTimeout(timer);
        child.stdout.removeAllListeners('data');
        child.stdout.resume();
        resolve({ child, match: m, stdout: out, stderr: () => err });
      }
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${path.basename(args[0])} exited (${code ?? signal}) before it was ready; stderr: ${err}`));
    });
  });
}

function waitExit(child, timeoutMs = 90000) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`process ${child.pid} still running after ${timeoutMs} ms`)), timeoutMs);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal });
    });
  });
}

// args: extra Chromium flags; tokenOption false leaves the token to the environment.
async function startHost({ args = [], extra = [], env, tokenOption = true } = {}) {
  const argv = [HOST_JS, '--port', '0', '--exit-on-stdin-close', ...extra];
  if (tokenOption) argv.push('--token', TOKEN);
  for (const a of args) argv.push('--chromium-arg', a);
  const { child, match, stdout, stderr } = await spawnReady(argv, /^LISTENING 127\.0\.0\.1:(\d+) (\S+)\n/m, { env });
  return {
    child,
    port: Number(match[1]),
    token: match[2],
    stdout,
    stderr, // what it has written to standard error so far

    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return waitExit(child);
    },
  };
}

async function startService({ pages = PAGES_DIR, log, files = [] } = {}) {
  const c = certs();
  const argv = [SERVICE_JS, '--port', '0', '--cert', c.cert, '--key', c.key, '--pages', pages];
  if (log) argv.push('--log', log);
  for (const mapping of files) argv.push('--file', mapping);
  const { child, match } = await spawnReady(argv, /^SERVING (\d+)\n/m);
  const port = Number(match[1]);
  return {
    child,
    port,
    url: (host, p) => `https://${host}:${port}${p}`,
    requests: () =>
      log && fs.existsSync(log)
        ? fs
            .readFileSync(log, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((l) => JSON.parse(l))
        : [],
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return waitExit(child);
    },
  };
}

// Protocol client: request(op, fields) resolves with the reply; events are kept and can
// be awaited with waitEvent.
class Client {
  static connect(port) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host: '127.0.0.1', port }, () => resolve(new Client(socket)));
      socket.once('error', reject);
    });
  }

  constructor(socket) {
    this.socket = socket;
    socket.setNoDelay(true);
    this.nextId = 1;
    this.pending = new Map();
    this.replies = []; // replies nobody waited for (id null)
    this.events = [];
    this.waiters = [];
    this.buffer = '';
    // Takes every frame as the client does, so that the browser makes the next one.
    this.takesFrames = true;
    this.closed = new Promise((resolve) => socket.once('close', resolve));
    socket.on('error', () => {});
    socket.setEncoding('utf8');
    socket.on('data', (d) => {
      this.buffer += d;
      let nl;
      while ((nl = this.buffer.indexOf('\n')) !== -1) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        this.onMessage(JSON.parse(line));
      }
    });
  }

  onMessage(msg) {
    if (msg.event === 'frame' && this.takesFrames) this.send({ id: null, op: 'frameAck', controller: msg.controller, frame: msg.frame });
    if (msg.event) {
      this.events.push(msg);
      for (const w of [...this.waiters]) w();
      return;
    }
    const p = this.pending.get(msg.id);
    if (p) {
      this.pending.delete(msg.id);
      p(msg);
    } else {
      this.replies.push(msg);
      for (const w of [...this.waiters]) w();
    }
  }

  // With `message` given, it goes as raw bytes after the line, which says how many.
  send(obj, message) {
    if (message === undefined) {
      this.socket.write(JSON.stringify(obj) + '\n');
      return;
    }
    const bytes = Buffer.from(message, 'utf8');
    this.socket.write(Buffer.concat([Buffer.from(JSON.stringify({ ...obj, bytes: bytes.length }) + '\n'), bytes]));
  }

  request(op, fields = {}, timeoutMs = 30000, message = undefined) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`no reply to ${op} in ${timeoutMs} ms`));
      }, timeoutMs);
      this.pending.set(id, (msg) => {
        clearTimeout(timer);
        resolve(msg);
      });
      this.send({ id, op, ...fields }, message);
    });
  }

  // Like request, but fails the test unless the reply is ok.
  async ok(op, fields = {}, timeoutMs = undefined, message = undefined) {
    const reply = await this.request(op, fields, timeoutMs, message);
    if (!reply.ok) throw new Error(`${op} failed: ${reply.error}`);
    return reply;
  }

  // Resolves with the first kept event (from index `from` on) that matches.
  waitEvent(match, { from = 0, timeoutMs = 30000 } = {}) {
    return this.waitFor(() => this.events.slice(from).find(match), timeoutMs, 'event');
  }

  waitReply(match, timeoutMs = 30000) {
    return this.waitFor(() => this.replies.find(match), timeoutMs, 'reply');
  }

  waitFor(find, timeoutMs, what) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = find();
        if (found) {
          done();
          resolve(found);
        }
      };
      const done = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
      };
      const timer = setTimeout(() => {
        done();
        const last = this.events.slice(-8).map((e) => JSON.stringify(e).slice(0, 300));
        reject(new Error(`no matching ${what} in ${timeoutMs} ms; last events:\n${last.join('\n')}`));
      }, timeoutMs);
      this.waiters.push(check);
      check();
    });
  }

  close() {
    this.socket.end();
    return this.closed;
  }
}

// Opens a connection with an environment on a fresh user-data folder and one controller.
async function openController(host, { userDataDir = tempDir('profile') } = {}) {
  const client = await Client.connect(host.port);
  const hello = await client.ok('hello', { token: host.token, userDataDir }, 30000);
  const created = await client.ok('createController');
  return { client, controller: created.controller, userDataDir, hello, created };
}

// One host, the test service and a connection with an environment on a fresh user-data
// folder: the set-up of the files whose tests all share one browser. What started is stopped
// again when a later step fails.
async function startSharedHost(serviceOptions = {}) {
  const { spki } = certs();
  const [host, service] = await Promise.all([startHost({ args: testBrowserArgs(spki) }), startService(serviceOptions)]);
  let client = null;
  try {
    client = await Client.connect(host.port);
    client.hello = await client.ok('hello', { token: host.token, userDataDir: tempDir('profile') }, 30000);
  } catch (err) {
    await stopSharedHost({ host, service, client });
    throw err;
  }
  return { host, service, client };
}

async function stopSharedHost({ host, service, client }) {
  if (client) await client.close();
  await Promise.all([host && host.stop(), service && service.stop()]);
}

// Polls until check() gives a truthy value, for state outside the client (files, processes).
async function poll(check, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not seen in ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// pgrep -f: the processes whose command line mentions text.
function processesMentioning(text) {
  try {
    return execFileSync('pgrep', ['-f', '--', text], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean)
      .map(Number)
      .filter((pid) => pid !== process.pid);
  } catch {
    return []; // pgrep exits 1 when nothing matches
  }
}

async function waitNoProcesses(text, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  let left = processesMentioning(text);
  while (left.length > 0 && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
    left = processesMentioning(text);
  }
  return left;
}

// The events after `from` that match, seen within a while: for events a test expects NOT to
// come. The while only bounds the watch; a loaded machine can make a stray event come after
// it (missed then), never make one appear, so the watch never fails a sound product.
async function eventsWithin(client, from, matches, ms = 500) {
  await new Promise((r) => setTimeout(r, ms));
  return client.events.slice(from).filter(matches);
}

module.exports = {
  Client,
  eventsWithin,
  PAGES_DIR,
  TOKEN,
  certs,
  openController,
  poll,
  processesMentioning,
  startHost,
  SERVICE_JS,
  startService,
  startSharedHost,
  stopSharedHost,
  tempDir,
  testBrowserArgs,
  waitExit,
  waitNoProcesses,
};
