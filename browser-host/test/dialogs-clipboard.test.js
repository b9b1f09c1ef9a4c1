'use strict';
// The page's dialogs and the clipboard as the host carries them: dialogs told to the client
// and answered by it, pastes of the client's text with the page's paste event, copies sent
// back to the client.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const h = require('./helpers');
const { MAX_DIALOG_TEXT } = require('../lib/dialogs');

const LIMIT = { timeout: 60000 };

let host;
let service;
let client;

before(async () => {
  ({ host, service, client } = await h.startSharedHost());
});

after(() => h.stopSharedHost({ host, service, client }));

async function evaluate(controller, script) {
  return JSON.parse((await client.ok('executeScript', { controller, script })).json);
}

const pageSaid = (c, text) => (e) => e.event === 'message' && e.controller === c && e.string === text;

async function behaviourPage() {
  const c = (await client.ok('createController')).controller;
  const from = client.events.length;
  await client.ok('setBounds', { controller: c, x: 0, y: 0, width: 1000, height: 400 });
  await client.ok('navigate', { controller: c, url: service.url('localhost', '/page-behaviour.html') });
  await client.waitEvent(pageSaid(c, 'loaded'), { from });
  return c;
}

// A click as the client sends it; resolves once the page has taken it (after any dialog).
function click(c, x, y) {
  const down = client.ok('mouse', { controller: c, type: 'down', x, y, button: 'left' });
  const up = client.ok('mouse', { controller: c, type: 'up', x, y, button: 'left' });
  return Promise.all([down, up]);
}

test('each dialog is told with its text and origin, and the page gets the answer', LIMIT, async () => {
  const c = await behaviourPage();
  const origin = service.url('localhost', '').replace(/\/$/, '');
  const cases = [
    { button: [100, 30], type: 'alert', message: 'Sitzung abgelaufen', answer: { accept: true }, page: 'alert:closed' },
    { button: [320, 30], type: 'confirm', message: 'Wirklich?', answer: { accept: true }, page: 'confirm:true' },
    { button: [320, 30], type: 'confirm', message: 'Wirklich?', answer: { accept: false }, page: 'confirm:false' },
    { button: [540, 30], type: 'prompt', message: 'Ihr Name?', answer: { accept: true, text: 'Jörg ß €' }, page: 'prompt:Jörg ß €' },
    { button: [540, 30], type: 'prompt', message: 'Ihr Name?', answer: { accept: false, text: 'ignored' }, page: 'prompt:null' },
  ];
  for (const k of cases) {
    const from = client.events.length;
    const clicked = click(c, ...k.button);
    const dialog = await client.waitEvent((e) => e.event === 'dialog' && e.controller === c, { from });
    assert.equal(dialog.type, k.type);
    assert.equal(dialog.message, k.message);
    assert.equal(dialog.origin, origin);
    assert.equal(dialog.defaultPrompt, k.type === 'prompt' ? 'Gast' : '');
    // The page is blocked: a script of the client waits behind it, the answer does not.
    const script = client.ok('executeScript', { controller: c, script: '1 + 1' });
    await client.ok('answerDialog', { controller: c, dialog: dialog.dialog, ...k.answer });
    await clicked;
    assert.equal((await script).json, '2');
    await client.waitEvent(pageSaid(c, k.page), { from });
    // An answer to a dialog that has gone is refused and answers nothing else.
    const stale = await client.request('answerDialog', { controller: c, dialog: dialog.dialog, accept: true });
    assert.equal(stale.ok, false);
    assert.equal(stale.error, 'the dialog is gone');
  }
  await client.ok('closeController', { controller: c });
});

test('a script dialog: long texts are cut, a bad answer is refused, closing the page ends it', LIMIT, async () => {
  const c = await behaviourPage();
  let from = client.events.length;
  const script = client.request('executeScript', { controller: c, script: "confirm('x'.repeat(100000))" });
  const dialog = await client.waitEvent((e) => e.event === 'dialog' && e.controller === c, { from });
  assert.equal(dialog.message, `${'x'.repeat(MAX_DIALOG_TEXT)}\u2026`);
  for (const bad of [{ dialog: 'one', accept: true }, { dialog: dialog.dialog, accept: 'yes' }, { dialog: dialog.dialog, accept: true, text: 5 }]) {
    const r = await client.request('answerDialog', { controller: c, ...bad });
    assert.equal(r.ok, false, JSON.stringify(bad));
  }
  const other = await client.request('answerDialog', { controller: c + 1000, dialog: dialog.dialog, accept: true });
  assert.match(other.error, /unknown controller/);
  // Still open; the close does not wait for an answer.
  from = client.events.length;
  await client.ok('closeController', { controller: c }, 10000);
  await script;
});

test('a paste brings the text with a trusted paste event, and the page cannot read it later', LIMIT, async () => {
  const c = await behaviourPage();
  await click(c, 100, 115);
  assert.equal(await evaluate(c, 'document.activeElement.id'), 'field');
  const from = client.events.length;
  await client.ok('paste', { controller: c, text: 'vom Desktop äß' });
  await client.waitEvent(pageSaid(c, 'paste:vom Desktop äß:true'), { from });
  await client.waitEvent(pageSaid(c, 'input:vom Desktop äß'), { from });
  assert.equal(await evaluate(c, "document.getElementById('field').value"), 'vom Desktop äß');
  // What crossed is gone from the browser's clipboard: a later paste of nothing gets nothing.
  await client.ok('paste', { controller: c, text: '' });
  await client.waitEvent(pageSaid(c, 'paste::true'), { from });
  await evaluate(c, "navigator.clipboard.readText().then((t) => chrome.webview.postMessage('read:' + t), (e) => chrome.webview.postMessage('read refused')); 0");
  await client.waitEvent(pageSaid(c, 'read refused'), { from });
  await client.ok('closeController', { controller: c });
});

test('copies by key and by the page reach the client; a copy of nothing sends nothing', LIMIT, async () => {
  const c = await behaviourPage();
  const key = (vk, modifiers, k) =>
    client.ok('key', { controller: c, type: 'down', key: k, code: `Key${k.toUpperCase()}`, windowsVirtualKeyCode: vk, modifiers });
  const clipboardEvent = (from, text) => client.waitEvent((e) => e.event === 'clipboard' && e.controller === c && e.text === text, { from });

  // Nothing selected: the copy event fires, but nothing is sent.
  let from = client.events.length;
  await key(0x43, 2, 'c');
  await client.waitEvent(pageSaid(c, 'copy:true'), { from });
  assert.deepEqual(await h.eventsWithin(client, from, (e) => e.event === 'clipboard'), []);

  from = client.events.length;
  await evaluate(c, "getSelection().selectAllChildren(document.getElementById('text')); 0");
  await key(0x43, 2, 'c');
  await clipboardEvent(from, 'Kopier mich');

  // The page's own copy command, in its click handler, with its own data.
  from = client.events.length;
  await click(c, 760, 30);
  await client.waitEvent(pageSaid(c, 'execCommand:true'), { from });
  await clipboardEvent(from, 'vom Seitenknopf');

  // Cut from the field takes the text out of it.
  await click(c, 100, 115);
  await client.ok('text', { controller: c, text: 'schneiden' });
  await evaluate(c, "document.getElementById('field').select(); 0");
  from = client.events.length;
  await key(0x58, 2, 'x');
  await clipboardEvent(from, 'schneiden');
  assert.equal(await evaluate(c, "document.getElementById('field').value"), '');

  // A copy event the page makes up itself is not trusted and reads nothing.
  from = client.events.length;
  await evaluate(c, "document.dispatchEvent(new ClipboardEvent('copy', { bubbles: true })); 0");
  await client.waitEvent(pageSaid(c, 'copy:false'), { from });
  assert.deepEqual(await h.eventsWithin(client, from, (e) => e.event === 'clipboard'), []);
  await client.ok('closeController', { controller: c });
});

test('a drop-down list is told to the client instead of opening, and the choice reaches the page', LIMIT, async () => {
  const c = await behaviourPage();
  let from = client.events.length;
  await click(c, 100, 235);
  const list = await client.waitEvent((e) => e.event === 'selectOpened' && e.controller === c, { from });
  assert.deepEqual(list.options, [
    { label: 'Apfel', disabled: false, group: '' },
    { label: 'Banane', disabled: true, group: '' },
    { label: 'Kirsche & Co', disabled: false, group: '' },
    { label: 'Mango', disabled: false, group: 'Exoten' },
  ]);
  assert.equal(list.selected, 0);
  assert.deepEqual(list.rect, { x: 0, y: 220, width: 200, height: 30 });
  assert.equal(await evaluate(c, 'document.activeElement.id'), 'fruit');
  // A disabled option is refused; a stale list too; the open one takes the choice once.
  assert.equal((await client.ok('chooseOption', { controller: c, select: list.select, index: 1 })).changed, false);
  const stale = await client.request('chooseOption', { controller: c, select: list.select, index: 2 });
  assert.equal(stale.error, 'the list is gone');

  from = client.events.length;
  await click(c, 100, 235);
  const again = await client.waitEvent((e) => e.event === 'selectOpened' && e.controller === c, { from });
  assert.equal((await client.ok('chooseOption', { controller: c, select: again.select, index: 3 })).changed, true);
  await client.waitEvent(pageSaid(c, 'select input:Mango'), { from });
  await client.waitEvent(pageSaid(c, 'select change:Mango'), { from });

  // Alt+Down on the focused list opens it too.
  from = client.events.length;
  await client.ok('key', { controller: c, type: 'down', key: 'ArrowDown', code: 'ArrowDown', windowsVirtualKeyCode: 0x28, modifiers: 1 });
  const byKey = await client.waitEvent((e) => e.event === 'selectOpened' && e.controller === c, { from });
  assert.equal(byKey.selected, 3);
  // A page cannot open the list itself, nor reach the host's part of the page.
  from = client.events.length;
  await evaluate(c, "fruit.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); typeof __norvaneChoose");
  assert.equal(await evaluate(c, 'typeof __norvaneChoose + typeof __norvaneSelectOpened'), 'undefinedundefined');
  assert.deepEqual(await h.eventsWithin(client, from, (e) => e.event === 'selectOpened'), []);
  await client.ok('closeController', { controller: c });
});

test('a page opened by the page is a controller of its own, without the message path or scripts', LIMIT, async () => {
  const c = await behaviourPage();
  await client.ok('addScript', { controller: c, script: 'window.__added = 1;' });
  for (const [what, at, path] of [['window.open', [980, 30], '/opened.html'], ['target=_blank', [20, 290], '/opened.html?close']]) {
    const from = client.events.length;
    await click(c, ...at);
    const opened = await client.waitEvent((e) => e.event === 'newWindow' && e.controller === c, { from });
    const n = opened.newController;
    assert.ok(Number.isInteger(n) && n !== c, what);
    assert.equal(opened.source, service.url('localhost', path), what);
    await client.ok('setBounds', { controller: n, x: 0, y: 0, width: 400, height: 300 });
    await client.waitEvent((e) => e.event === 'frame' && e.controller === n, { from });
    assert.equal(await evaluate(n, 'document.title'), 'opened', what);
    assert.equal(await evaluate(n, "typeof window.chrome?.webview + ' ' + typeof window.__added"), 'undefined undefined', what);
    // Closing itself ends it, as the window that shows it must learn: by script, or on a
    // click of its own (its input reaches it).
    if (path.endsWith('?close'))
      // The page may be gone before the button's release is answered.
      for (const type of ['down', 'up']) client.request('mouse', { controller: n, type, x: 100, y: 100, button: 'left', clickCount: 1 });
    else await evaluate(n, 'window.close(); 0');
    await client.waitEvent((e) => e.event === 'closed' && e.controller === n && e.reason === 'closed', { from });
  }
  await client.ok('closeController', { controller: c });
});

test('a file chooser is told to the client, and only the files it answers reach the page', LIMIT, async () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const dir = h.tempDir('files');
  const one = path.join(dir, 'eins.txt');
  const two = path.join(dir, 'zwei.txt');
  fs.writeFileSync(one, 'Inhalt eins');
  fs.writeFileSync(two, 'Inhalt zwei');
  const c = await behaviourPage();
  let from = client.events.length;
  await click(c, 40, 330);
  const chooser = await client.waitEvent((e) => e.event === 'fileChooser' && e.controller === c, { from });
  assert.equal(chooser.multiple, true);
  assert.equal(chooser.accept, '.txt');
  for (const bad of [{ files: 'x' }, { files: [5] }, { files: [''] }, { chooser: chooser.chooser + 1, files: [one] }]) {
    const r = await client.request('chooseFiles', { controller: c, chooser: chooser.chooser, ...bad });
    assert.equal(r.ok, false, JSON.stringify(bad));
  }
  await client.ok('chooseFiles', { controller: c, chooser: chooser.chooser, files: [one, two] });
  await client.waitEvent(pageSaid(c, 'file:eins.txt:Inhalt eins'), { from });
  await client.waitEvent(pageSaid(c, 'file:zwei.txt:Inhalt zwei'), { from });
  // Answered once: a second answer sets nothing.
  const again = await client.request('chooseFiles', { controller: c, chooser: chooser.chooser, files: [one] });
  assert.equal(again.error, 'the file chooser is gone');
  // A chooser the page opens by script without a click is refused by the browser: nothing told.
  from = client.events.length;
  await evaluate(c, "document.getElementById('files').click(); 0");
  assert.deepEqual(await h.eventsWithin(client, from, (e) => e.event === 'fileChooser'), []);
  await client.ok('closeController', { controller: c });
});
