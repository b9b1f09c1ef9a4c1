'use strict';
// The end-to-end rig itself: the test certificates and the local HTTPS service.

const assert = require('node:assert/strict');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const tls = require('node:tls');
const { after, before, describe, test } = require('node:test');
const h = require('./helpers');

const CERTS_SH = path.join(__dirname, '..', '..', 'tests', 'e2e', 'certs.sh');
const LIMIT = { timeout: 60000 };

describe('certs.sh', () => {
  const dir = path.join(h.tempDir('certs'), 'out');
  let first;

  before(() => {
    first = spawnSync('bash', [CERTS_SH, dir], { encoding: 'utf8', timeout: 30000 });
  });

  test('prints nothing and makes every file', LIMIT, () => {
    assert.deepEqual([first.status, first.stdout, first.stderr], [0, '', '']);
    for (const f of ['ca.pem', 'ca.der', 'ca.key', 'server.pem', 'server.key', 'spki.txt']) {
      assert.ok(fs.statSync(path.join(dir, f)).size > 0, f);
    }
  });

  test('the server certificate is for the test names, signed by the CA', LIMIT, () => {
    const ca = new crypto.X509Certificate(fs.readFileSync(path.join(dir, 'ca.pem')));
    const server = new crypto.X509Certificate(fs.readFileSync(path.join(dir, 'server.pem')));
    assert.equal(ca.ca, true);
    assert.equal(server.ca, false);
    assert.ok(server.verify(ca.publicKey), 'not signed by the CA');
    assert.ok(server.checkPrivateKey(crypto.createPrivateKey(fs.readFileSync(path.join(dir, 'server.key')))));
    assert.equal(server.subjectAltName, 'DNS:localhost, DNS:hostile.test, IP Address:127.0.0.1');
    assert.deepEqual(new crypto.X509Certificate(fs.readFileSync(path.join(dir, 'ca.der'))).raw, ca.raw);
  });

  test('spki.txt is the base64 SHA-256 of the server public key', LIMIT, () => {
    const server = new crypto.X509Certificate(fs.readFileSync(path.join(dir, 'server.pem')));
    const der = server.publicKey.export({ type: 'spki', format: 'der' });
    const expected = crypto.createHash('sha256').update(der).digest('base64');
    assert.equal(fs.readFileSync(path.join(dir, 'spki.txt'), 'utf8'), expected);
  });

  test('a second run keeps the files; a damaged set is made anew', LIMIT, () => {
    const read = () => fs.readFileSync(path.join(dir, 'server.pem'), 'utf8') + fs.readFileSync(path.join(dir, 'ca.pem'), 'utf8');
    const before = read();
    const again = spawnSync('bash', [CERTS_SH, dir], { encoding: 'utf8', timeout: 30000 });
    assert.deepEqual([again.status, again.stdout, again.stderr], [0, '', '']);
    assert.equal(read(), before);

    fs.unlinkSync(path.join(dir, 'server.key'));
    execFileSync('bash', [CERTS_SH, dir], { timeout: 30000 });
    assert.notEqual(read(), before);
    const server = new crypto.X509Certificate(fs.readFileSync(path.join(dir, 'server.pem')));
    assert.ok(server.checkPrivateKey(crypto.createPrivateKey(fs.readFileSync(path.join(dir, 'server.key')))));
  });
});

describe('test service', () => {
  const root = h.tempDir('site');
  const pages = path.join(root, 'pages');
  fs.mkdirSync(pages);
  fs.writeFileSync(path.join(root, 'secret.html'), 'outside the pages folder');
  const log = path.join(h.tempDir('log'), 'requests.jsonl');
  const served = path.join(root, 'package.bin');
  fs.writeFileSync(served, 'package bytes');
  let service;
  let ca;

  before(async () => {
    fs.writeFileSync(path.join(pages, 'doctors.html'), 'doctors page');
    fs.writeFileSync(path.join(pages, 'win-client-overlay.html'), 'overlay page');
    fs.writeFileSync(path.join(pages, 'index.html'), 'index page');
    fs.writeFileSync(path.join(pages, 'app.js'), 'let app;');
    fs.mkdirSync(path.join(pages, 'sub'));
    fs.writeFileSync(path.join(pages, 'sub', 'index.html'), 'sub index');
    ca = fs.readFileSync(path.join(h.certs().dir, 'ca.pem'));
    service = await h.startService({ pages, log, files: [`/api/update.msi=${served}`] });
  });

  after(async () => {
    if (service) await service.stop();
  });

  // Checks the name in the certificate too: only the test CA is trusted.
  function get(urlPath, { host = 'localhost', userAgent = 'rig-test' } = {}) {
    return new Promise((resolve, reject) => {
      const req = https.request(
        {
          host: '127.0.0.1',
          servername: host === '127.0.0.1' ? undefined : host,
          port: service.port,
          path: urlPath,
          ca,
          headers: { Host: `${host}:${service.port}`, 'User-Agent': userAgent },
          checkServerIdentity: (_, cert) => tls.checkServerIdentity(host, cert),
        },
        (res) => {
          let body = '';
          res.setEncoding('utf8');
          res.on('data', (d) => {
            body += d;
          });
          res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body }));
        },
      );
      req.on('error', reject);
      req.end();
    });
  }

  test('serves the pages folder; addresses without extension are .html files', LIMIT, async () => {
    const cases = [
      // [path, status, content type, body]
      ['/doctors', 200, /^text\/html/, 'doctors page'],
      ['/win-client-overlay', 200, /^text\/html/, 'overlay page'],
      ['/doctors?tab=1#x', 200, /^text\/html/, 'doctors page'],
      ['/', 200, /^text\/html/, 'index page'],
      ['/sub/', 200, /^text\/html/, 'sub index'],
      ['/app.js', 200, /^text\/javascript/, 'let app;'],
      ['/missing', 404, /^text\/plain/, 'not found\n'],
    ];
    for (const [p, status, type, body] of cases) {
      const res = await get(p);
      assert.deepEqual([res.status, res.body], [status, body], p);
      assert.match(res.type, type, p);
    }
  });

  test('a --file is served at its address whatever the query, and only there', LIMIT, async () => {
    const cases = [
      // [path, status, body]
      ['/api/update.msi', 200, 'package bytes'],
      ['/api/update.msi?installed-version=1.0+beta%2B', 200, 'package bytes'],
      ['/api/update.msi/', 404, 'not found\n'],
      ['/api/Update.msi', 404, 'not found\n'],
    ];
    for (const [p, status, body] of cases) {
      const res = await get(p);
      assert.deepEqual([res.status, res.body], [status, body], p);
    }
    assert.equal((await get('/api/update.msi')).type, 'application/octet-stream');
  });

  // Started without blocking this process: a blocked event loop would miss the service closing
  // an idle kept-alive connection, and the next test's request would go out on the dead socket.
  test('a --file that is not PATH=FILE of an existing file stops the start', LIMIT, async () => {
    const c = h.certs();
    const start = async (mapping) => {
      const child = spawn(process.execPath, [h.SERVICE_JS, '--port', '0', '--cert', c.cert, '--key', c.key,
        '--pages', pages, '--file', mapping], { stdio: ['ignore', 'ignore', 'pipe'] });
      let stderr = '';
      child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
      const { code } = await h.waitExit(child, 20000);
      return { mapping, code, stderr };
    };
    const mappings = ['/a', 'a=' + served, '/a=', '/a=' + path.join(root, 'missing.bin'), '/a=' + pages];
    for (const r of await Promise.all(mappings.map(start))) {
      assert.equal(r.code, 2, r.mapping);
      assert.match(r.stderr, /^server\.js: (bad --file|no such file)/, r.mapping);
    }
  });

  test('nothing outside the pages folder is served', LIMIT, async () => {
    for (const p of ['/../secret', '/%2e%2e/secret.html', '/..%2fsecret', '/sub/..%2f..%2fsecret.html', '/%00secret']) {
      const res = await get(p);
      assert.notEqual(res.status, 200, p);
      assert.doesNotMatch(res.body, /outside/, p);
    }
  });

  test('its certificate holds for localhost, hostile.test and 127.0.0.1', LIMIT, async () => {
    for (const host of ['localhost', 'hostile.test', '127.0.0.1']) {
      assert.equal((await get('/doctors', { host })).status, 200, host);
    }
  });

  test('logs path, query, host and user agent of each request as JSON lines', LIMIT, async () => {
    const before = service.requests().length;
    await get('/doctors?x=1', { userAgent: 'NorvaneDesktopClient / 9.9' });
    await get('/nothing-here', { host: 'hostile.test', userAgent: 'other agent' });
    const logged = service.requests().slice(before).map(({ method, path: p, query, host, userAgent }) => ({ method, path: p, query, host, userAgent }));
    assert.deepEqual(logged, [
      { method: 'GET', path: '/doctors', query: '?x=1', host: `localhost:${service.port}`, userAgent: 'NorvaneDesktopClient / 9.9' },
      { method: 'GET', path: '/nothing-here', query: '', host: `hostile.test:${service.port}`, userAgent: 'other agent' },
    ]);
  });

  test('stops when its standard input closes and on SIGTERM', LIMIT, async () => {
    const ends = [
      ['stdin closed', (child) => child.stdin.end()],
      ['SIGTERM', (child) => child.kill('SIGTERM')],
    ];
    for (const [how, end] of ends) {
      const other = await h.startService({ pages });
      end(other.child);
      assert.deepEqual(await h.waitExit(other.child, 30000), { code: 0, signal: null }, how);
    }
  });
});
