'use strict';
// Downloads: saved in the folder the client names, under a plain Windows file name made from
// the suggestion, never over a file that is there; without a folder, refused.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const h = require('./helpers');
const { safeDownloadName, numberedName, saveInto, MAX_NAME_BYTES } = require('../lib/downloads');

const LIMIT = { timeout: 60000 };

test('a suggested name becomes a plain Windows file name', () => {
  const long = 'ä'.repeat(300);
  const cases = [
    ['Bericht März.txt', 'Bericht März.txt'],
    ['../../etc/passwd', '_.._etc_passwd'],
    ['..\\..\\AppData\\Roaming\\start.bat', '_.._AppData_Roaming_start.bat'],
    ['C:\\Windows\\win.ini', 'C__Windows_win.ini'],
    ['\\\\server\\share\\x.txt', '__server_share_x.txt'],
    ['..', 'download'],
    ['.', 'download'],
    ['', 'download'],
    [undefined, 'download'],
    ['   ', 'download'],
    ['.bashrc', 'bashrc'],
    ['name. . .', 'name'],
    ['trailing.txt .', 'trailing.txt'],
    ['a<b>c:d"e|f?g*h.txt', 'a_b_c_d_e_f_g_h.txt'],
    ['line\nbreak\r\u0000nul\u0007.txt', 'line_break__nul_.txt'],
    ['invoice\u202etxt.exe', 'invoice_txt.exe'],
    ['CON', '_CON'],
    ['nul.txt', '_nul.txt'],
    ['Com1.tar.gz', '_Com1.tar.gz'],
    ['LPT9 .log', '_LPT9 .log'],
    ['com¹.txt', '_com¹.txt'],
    ['CONOUT$', '_CONOUT$'],
    ['console.txt', 'console.txt'],
    ['shortcut.lnk', 'shortcut.download'],
    ['site.URL', 'site.download'],
    ['folder.{20D04FE0-3AEA-1069-A2D8-08002B30309D}', 'folder.download'],
  ];
  for (const [suggested, expected] of cases) assert.equal(safeDownloadName(suggested), expected, JSON.stringify(suggested));
  // A long name is cut to whole characters and keeps its extension.
  const cut = safeDownloadName(`${long}.pdf`);
  assert.ok(Buffer.byteLength(cut) <= MAX_NAME_BYTES, cut);
  assert.match(cut, /^ä+\.pdf$/);
  assert.equal(safeDownloadName('😀'.repeat(100)), '😀'.repeat(MAX_NAME_BYTES / 4));
});

test('a file that is there is never replaced: the next free number is taken', async () => {
  const folder = h.tempDir('downloads');
  const source = path.join(h.tempDir('source'), 'source');
  fs.writeFileSync(source, 'neu');
  const outside = path.join(h.tempDir('outside'), 'target');
  fs.writeFileSync(outside, 'fremd');
  fs.writeFileSync(path.join(folder, 'report.txt'), 'alt');
  fs.writeFileSync(path.join(folder, 'Report (1).TXT'), 'alt, andere Schreibung');
  fs.symlinkSync(outside, path.join(folder, 'report (2).txt')); // a link is a file that is there too
  assert.equal(numberedName('archive.tar.gz', 3), 'archive.tar (3).gz');
  assert.equal(numberedName('README', 1), 'README (1)');
  assert.equal(await saveInto(folder, 'report.txt', source), 'report (3).txt');
  assert.equal(await saveInto(folder, 'report.txt', source), 'report (4).txt');
  assert.equal(fs.readFileSync(path.join(folder, 'report.txt'), 'utf8'), 'alt');
  assert.equal(fs.readFileSync(path.join(folder, 'Report (1).TXT'), 'utf8'), 'alt, andere Schreibung');
  assert.equal(fs.readFileSync(outside, 'utf8'), 'fremd');
  assert.equal(fs.readFileSync(path.join(folder, 'report (4).txt'), 'utf8'), 'neu');
});

let host;
let service;
let profile; // one browser for every connection of these tests

before(async () => {
  const { spki } = h.certs();
  [host, service] = await Promise.all([h.startHost({ args: h.testBrowserArgs(spki) }), h.startService()]);
  profile = h.tempDir('profile');
});

after(async () => {
  await Promise.all([host && host.stop(), service && service.stop()]);
});

async function pageOf(helloFields) {
  const client = await h.Client.connect(host.port);
  await client.ok('hello', { token: host.token, userDataDir: profile, ...helloFields }, 30000);
  const c = (await client.ok('createController')).controller;
  const from = client.events.length;
  await client.ok('navigate', { controller: c, url: service.url('localhost', '/page-behaviour.html') });
  await client.waitEvent((e) => e.event === 'message' && e.controller === c && e.string === 'loaded', { from });
  return { client, c };
}

// The page starts a download of its own: a link with a `download` name, or its service's
// attachment.
const LINK = (href, name) =>
  `(() => { const a = document.createElement('a'); a.href = ${JSON.stringify(href)}; a.download = ${JSON.stringify(name)}; document.body.append(a); a.click(); return 0; })()`;

test('downloads are saved in the client\'s folder under safe names, never elsewhere', LIMIT, async () => {
  const folder = h.tempDir('downloads');
  const { client, c } = await pageOf({ downloadFolder: folder });
  const content = fs.readFileSync(path.join(__dirname, '..', '..', 'tests', 'e2e', 'pages', 'download.txt'), 'utf8');
  const cases = [
    { what: 'the service\'s name', script: 'document.getElementById("download").click(), 0', file: 'Bericht März.txt' },
    { what: 'the same again', script: 'document.getElementById("download").click(), 0', file: 'Bericht März (1).txt' },
    { what: 'a hostile service name', script: LINK('/download.txt?attachment=..%2F..%2Fescaped.txt', ''), outside: 'escaped.txt' },
    { what: 'a hostile link name', script: LINK('/download.txt', '../../../escaped2.txt'), outside: 'escaped2.txt' },
    { what: 'a device name', script: LINK('/download.txt?attachment=NUL.txt', ''), file: /^_?NUL.*\.txt$|^download/ },
  ];
  for (const k of cases) {
    const from = client.events.length;
    await client.ok('executeScript', { controller: c, script: k.script });
    const done = await client.waitEvent((e) => e.event === 'download' && e.controller === c, { from, timeoutMs: 30000 });
    assert.equal(done.state, 'completed', `${k.what}: ${done.reason}`);
    if (typeof k.file === 'string') assert.equal(done.file, k.file, k.what);
    else if (k.file) assert.match(done.file, k.file, k.what);
    assert.ok(!/[\\/]/.test(done.file) && !done.file.startsWith('.'), `${k.what}: ${done.file}`);
    assert.equal(fs.readFileSync(path.join(folder, done.file), 'utf8'), content, k.what);
    if (k.outside)
      for (const dir of [path.dirname(folder), path.dirname(path.dirname(folder)), path.dirname(path.dirname(path.dirname(folder)))])
        assert.equal(fs.existsSync(path.join(dir, k.outside)), false, `${k.what}: written to ${dir}`);
  }
  await client.close();
});

test('without a downloads folder a download is refused and nothing is written', LIMIT, async () => {
  const { client, c } = await pageOf({});
  const from = client.events.length;
  await client.ok('executeScript', { controller: c, script: 'document.getElementById("download").click(), 0' });
  const done = await client.waitEvent((e) => e.event === 'download' && e.controller === c, { from, timeoutMs: 30000 });
  assert.equal(done.state, 'failed');
  assert.equal(done.reason, 'no downloads folder');
  await client.close();
});

test('a downloads folder must be an absolute path', LIMIT, async () => {
  const client = await h.Client.connect(host.port);
  const reply = await client.request('hello', { token: host.token, userDataDir: h.tempDir('profile'), downloadFolder: 'relative/dir' });
  assert.equal(reply.ok, false);
  assert.match(reply.error, /downloadFolder/);
  await client.close();
});
