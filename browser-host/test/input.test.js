'use strict';
// The page as a window shows it: frames streamed while the page is visible, mouse and
// keyboard input reaching it.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const h = require('./helpers');
const { FRAME_BYTES_PER_MS_WHILE_MESSAGES } = require('../lib/environment');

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

const isFrame = (c) => (e) => e.event === 'frame' && e.controller === c;

// A controller showing the test page at 640 x 480, its first frame received.
async function paintedPage() {
  const c = (await client.ok('createController')).controller;
  const from = client.events.length;
  await client.ok('setBounds', { controller: c, x: 0, y: 0, width: 640, height: 480 });
  await client.ok('navigate', { controller: c, url: service.url('localhost', '/paint-test') });
  await client.waitEvent((e) => e.event === 'message' && e.controller === c && e.string === 'loaded', { from });
  await client.waitEvent(isFrame(c), { from });
  return c;
}

// The colour of a JPEG frame's pixel is checked by the layer; here the frame must be a JPEG
// of the controller's size.
test('frames stream at the bounds size while visible, and stop when hidden or empty', LIMIT, async () => {
  const c = await paintedPage();
  // The first frame after the viewport's change can still show the old layout, the next one
  // the new: wait for that rather than take whichever came last.
  const frame = await client.waitEvent((e) => isFrame(c)(e) && e.height === 480);
  assert.equal(frame.width, 640);
  const jpeg = Buffer.from(frame.jpeg, 'base64');
  assert.deepEqual([...jpeg.subarray(0, 2)], [0xff, 0xd8], 'a JPEG');

  // From the reply on, the host passes on no frame of the page: frames sent before it came
  // before it. A change of the page then gives none.
  await client.ok('setVisible', { controller: c, visible: false });
  let from = client.events.length;
  await evaluate(c, "document.body.style.background = '#00ff00'; 0");
  assert.deepEqual(await h.eventsWithin(client, from, isFrame(c), 700), [], 'no frames while hidden');

  from = client.events.length;
  await client.ok('setVisible', { controller: c, visible: true });
  await client.waitEvent(isFrame(c), { from });

  from = client.events.length;
  await client.ok('setBounds', { controller: c, x: 0, y: 0, width: 320, height: 200 });
  const smaller = await client.waitEvent((e) => isFrame(c)(e) && e.width === 320, { from });
  assert.equal(smaller.height, 200);

  await client.ok('setBounds', { controller: c, x: 0, y: 0, width: 0, height: 0 });
  from = client.events.length;
  await evaluate(c, "document.body.style.background = '#ff00ff'; 0");
  assert.deepEqual(await h.eventsWithin(client, from, isFrame(c), 700), [], 'no frames for an empty area');
  await client.ok('closeController', { controller: c });
});

// Flow control: the browser makes a page's next frame only once the client has taken the last,
// so an animation never piles frames up in the host or the socket.
test('an animated page gets its next frame only after the last was taken', LIMIT, async () => {
  const c = await paintedPage();
  await evaluate(c, `(() => { const d = document.createElement('div'); d.id = 'spin';
    d.style.cssText = 'position:absolute;left:100px;top:100px;width:200px;height:200px;background:linear-gradient(red,blue)';
    document.body.appendChild(d); d.animate([{ transform: 'rotate(0deg)' }, { transform: 'rotate(360deg)' }], { duration: 800, iterations: Infinity });
    return 0; })()`);
  const frames = () => client.events.filter(isFrame(c)).length;
  const before = frames();
  await client.waitFor(() => frames() >= before + 3, 20000, 'frames that follow the animation while they are taken');
  client.takesFrames = false;
  // Besides the one being taken, the browser makes one more meanwhile, and no further, however
  // long the client waits (on a loaded machine those two may come late in the while).
  const stopped = client.events.length;
  let made;
  try {
    made = (await h.eventsWithin(client, stopped, isFrame(c), 3000)).length;
  } finally {
    client.takesFrames = true; // the later cases' frames are taken again, whatever happened here
  }
  assert.ok(made <= 2, `no frame is made beyond the next while the last is untaken (${made} were)`);
  const untaken = frames();
  await client.ok('frameAck', { controller: c });
  await client.waitFor(() => frames() > untaken, 20000, 'the next frame');
  assert.deepEqual((await client.request('frameAck', { controller: 999 })).error, 'unknown controller: 999');
});

// A large frame holds up the messages behind it in the browser, so while messages flow the
// frames' bytes are held to a rate (how fast frames come without messages is measured by
// bench/layer_roundtrip.sh: that moves with the machine's load).
test('while messages flow, large frames come no faster than their bytes allow', LIMIT, async () => {
  const c = await paintedPage();
  await client.ok('setBounds', { controller: c, x: 0, y: 0, width: 1280, height: 800 });
  let from = client.events.length;
  await evaluate(c, `(() => { const n = document.createElement('canvas');
    n.width = innerWidth; n.height = innerHeight; n.style.cssText = 'position:fixed;left:0;top:0';
    const g = n.getContext('2d'), img = g.createImageData(n.width, n.height);
    for (let i = 0; i < img.data.length; ++i) img.data[i] = i % 4 === 3 ? 255 : Math.random() * 256;
    g.putImageData(img, 0, 0);
    const ring = document.createElement('div');
    ring.style.cssText = 'position:fixed;left:100px;top:100px;width:400px;height:400px;border:40px solid #08f;border-top-color:#f80;border-radius:50%';
    document.body.append(n, ring);
    ring.animate([{ transform: 'rotate(0deg)' }, { transform: 'rotate(360deg)' }], { duration: 800, iterations: Infinity });
    return 0; })()`);
  await client.waitFor(() => client.events.slice(from).filter(isFrame(c)).length >= 3, 20000, 'the animation in frames');
  // The frames of at least 3 s of messages, and at least two of them (a loaded machine makes
  // them slower, never faster than their bytes allow).
  await evaluate(c, "globalThis.chatter = setInterval(() => window.chrome.webview.postMessage('tick'), 20); 0");
  const start = client.events.length;
  const started = performance.now();
  const busyFrames = () => client.events.slice(start).filter(isFrame(c));
  await new Promise((r) => setTimeout(r, 3000));
  await client.waitFor(() => busyFrames().length >= 2, 30000, 'frames while messages flow');
  const windowMs = performance.now() - started;
  const busy = busyFrames().map((e) => e.jpeg.length);
  await evaluate(c, 'clearInterval(globalThis.chatter); 0');
  const sum = busy.reduce((s, v) => s + v, 0);
  const allowed = FRAME_BYTES_PER_MS_WHILE_MESSAGES * windowMs + 3 * Math.max(...busy); // and those in flight
  assert.ok(Math.max(...busy) > 400000, `large frames (${Math.max(...busy)} bytes at most)`);
  assert.ok(sum <= allowed, `${sum} frame bytes in ${Math.round(windowMs)} ms of messages; allowed ${allowed}`);
  from = client.events.length;
  await client.waitFor(() => client.events.slice(from).filter(isFrame(c)).length >= 3, 20000, 'frames after the messages');
  await client.ok('closeController', { controller: c });
});

// Chromium's screencast gives frames of the CSS size at most; the client stretches them.
test('at a scale the page is laid out and framed in CSS pixels of that many device pixels', LIMIT, async () => {
  const c = await paintedPage();
  let from = client.events.length;
  await client.ok('setBounds', { controller: c, x: 0, y: 0, width: 600, height: 450, scale: 1.5 });
  const frame = await client.waitEvent((e) => isFrame(c)(e) && e.width === 400, { from });
  assert.equal(frame.height, 300);
  assert.deepEqual(await evaluate(c, '[innerWidth, innerHeight, devicePixelRatio]'), [400, 300, 1.5]);
  // Input comes in CSS pixels: the button's middle at any scale.
  await client.ok('mouse', { controller: c, type: 'down', x: 200, y: 150, button: 'left', clickCount: 1 });
  await client.ok('mouse', { controller: c, type: 'up', x: 200, y: 150, button: 'left', clickCount: 1 });
  assert.deepEqual(await evaluate(c, 'window.__clicks'), [[200, 150, 0]]);
  from = client.events.length;
  await client.ok('setBounds', { controller: c, x: 0, y: 0, width: 640, height: 480 });
  await client.waitEvent((e) => isFrame(c)(e) && e.width === 640, { from });
  assert.deepEqual(await evaluate(c, '[innerWidth, devicePixelRatio]'), [640, 1], 'no scale is 1');
  await client.ok('closeController', { controller: c });
});

test('a click at the button reaches it, and a new frame follows', LIMIT, async () => {
  const c = await paintedPage();
  const from = client.events.length;
  const started = Date.now();
  for (const type of ['move', 'down', 'up']) {
    await client.ok('mouse', { controller: c, type, x: 100, y: 50, button: type === 'move' ? 'none' : 'left', clickCount: 1 });
  }
  assert.deepEqual(await evaluate(c, 'window.__clicks'), [[100, 50, 0]]);
  await client.waitEvent(isFrame(c), { from });
  process.stderr.write(`click to next frame: ${Date.now() - started} ms\n`);
  await client.ok('mouse', { controller: c, type: 'wheel', x: 100, y: 50, deltaY: 100 });
  await client.ok('closeController', { controller: c });
});

// Each point's cursor differs from the one before it, so every move must give an event.
test('the cursor at the mouse follows the page', LIMIT, async () => {
  const c = (await client.ok('createController')).controller;
  let from = client.events.length;
  await client.ok('setBounds', { controller: c, x: 0, y: 0, width: 640, height: 480 });
  await client.ok('navigate', { controller: c, url: service.url('localhost', '/cursor-test') });
  await client.waitEvent((e) => e.event === 'message' && e.controller === c && e.string === 'loaded', { from });
  const cases = [
    ['element with cursor: pointer', 100, 50, 'pointer'],
    ['empty page', 600, 450, 'default'],
    ['link', 240, 10, 'pointer'],
    ['text field', 100, 135, 'text'],
    ['button', 360, 135, 'default'],
    ['text of a paragraph', 20, 212, 'text'],
    ['beside the text, same paragraph', 600, 212, 'default'],
    ['image cursor with a keyword after it', 100, 320, 'ew-resize'],
    ['cursor: wait', 350, 320, 'wait'],
  ];
  for (const [name, x, y, cursor] of cases) {
    from = client.events.length;
    await client.ok('mouse', { controller: c, type: 'move', x, y, button: 'none', clickCount: 0 });
    const e = await client.waitEvent((e) => e.event === 'cursor' && e.controller === c, { from });
    assert.equal(e.cursor, cursor, name);
  }
  // After a burst of moves between two cursors, the last one told is the newest point's.
  from = client.events.length;
  for (let i = 0; i < 40; i++) {
    const [x, y] = i % 2 ? [600, 450] : [100, 50];
    client.send({ id: client.nextId++, op: 'mouse', controller: c, type: 'move', x, y, button: 'none', clickCount: 0 });
  }
  await client.ok('mouse', { controller: c, type: 'move', x: 600, y: 450, button: 'none', clickCount: 0 });
  const told = () => client.events.slice(from).filter((e) => e.event === 'cursor' && e.controller === c);
  // The look at the newest point may come a while after its move (a loaded machine); once it
  // has, nothing older may follow it.
  await client.waitFor(() => told().at(-1)?.cursor === 'default', 30000, 'the newest point\'s cursor');
  const cursorEvent = (e) => e.event === 'cursor' && e.controller === c;
  const after = client.events.length;
  assert.deepEqual(await h.eventsWithin(client, after, cursorEvent), [], 'nothing older follows the newest point\'s cursor');
  await client.ok('closeController', { controller: c });
});

test('keys and text reach the focused field', LIMIT, async () => {
  const c = await paintedPage();
  await client.ok('mouse', { controller: c, type: 'down', x: 20, y: 335, button: 'left', clickCount: 1 });
  await client.ok('mouse', { controller: c, type: 'up', x: 20, y: 335, button: 'left', clickCount: 1 });
  assert.equal(await evaluate(c, 'document.activeElement.id'), 'field');
  await client.ok('key', { controller: c, type: 'down', key: 'a', code: 'KeyA', windowsVirtualKeyCode: 65, text: 'a' });
  await client.ok('key', { controller: c, type: 'up', key: 'a', code: 'KeyA', windowsVirtualKeyCode: 65 });
  await client.ok('text', { controller: c, text: 'bc \u00e4\u65e5' });
  await client.ok('key', { controller: c, type: 'down', key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 });
  await client.ok('key', { controller: c, type: 'up', key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 });
  assert.equal(await evaluate(c, "document.getElementById('field').value"), 'abc \u00e4');
  assert.deepEqual(await evaluate(c, 'window.__keys'), ['a', 'Backspace']);
  await client.ok('closeController', { controller: c });
});

// The client sends input without waiting for replies; the host passes events on without
// waiting for the page to take each, yet the page gets them in order, and a request after
// them (typed text, a script) sees them all.
test('input sent at once reaches the page in order, and what follows sees it all', LIMIT, async () => {
  const c = await paintedPage();
  const sent = [];
  const send = (op, fields) => sent.push(client.request(op, { controller: c, ...fields }));
  send('mouse', { type: 'down', x: 20, y: 335, button: 'left', clickCount: 1 });
  send('mouse', { type: 'up', x: 20, y: 335, button: 'left', clickCount: 1 });
  const letters = 'abcdefghijkl';
  for (const key of letters) {
    const code = `Key${key.toUpperCase()}`;
    const vk = key.toUpperCase().charCodeAt(0);
    send('key', { type: 'down', key, code, windowsVirtualKeyCode: vk, text: key });
    send('key', { type: 'up', key, code, windowsVirtualKeyCode: vk });
  }
  send('key', { type: 'down', key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 });
  send('text', { text: 'XY' });
  send('key', { type: 'down', key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 });
  const value = client.request('executeScript', { controller: c, script: "document.getElementById('field').value" });
  const keys = client.request('executeScript', { controller: c, script: 'window.__keys' });
  for (const reply of await Promise.all(sent)) assert.equal(reply.ok, true, reply.error);
  assert.equal(JSON.parse((await value).json), `${letters.slice(0, -1)}X`);
  assert.deepEqual(JSON.parse((await keys).json), [...letters, 'Backspace', 'Backspace']);
  await client.ok('closeController', { controller: c });
});

test('malformed input requests are refused', LIMIT, async () => {
  const c = (await client.ok('createController')).controller;
  const cases = [
    ['mouse', { type: 'drag', x: 1, y: 1 }, /field "type" must be one of/],
    ['mouse', { type: 'down', x: '1', y: 1 }, /field "x" must be a number/],
    ['mouse', { type: 'down', x: 1, y: 1, button: 'fourth' }, /field "button" must be one of/],
    ['key', { type: 'down', key: 5 }, /field "key" must be a string/],
    ['text', {}, /field "text" must be a string/],
    ['setBounds', { x: 0, y: 0, width: 10, height: 10, scale: 0 }, /field "scale" must be between/],
    ['setBounds', { x: 0, y: 0, width: 10, height: 10, scale: '2' }, /field "scale" must be a number/],
  ];
  for (const [op, fields, error] of cases) {
    const reply = await client.request(op, { controller: c, ...fields });
    assert.equal(reply.ok, false, `${op} ${JSON.stringify(fields)}`);
    assert.match(reply.error, error);
  }
  await client.ok('closeController', { controller: c });
});

// A frame connection: the frames of the first connection come there, and only there; the
// first connection takes their acks and everything else.
test('frames go on the attached frame connection, and back when it ends', LIMIT, async () => {
  const key = client.hello.frameKey;
  assert.match(key, /^[0-9a-f]{32}$/);
  const refused = [
    ['wrong key', { token: host.token, key: 'f'.repeat(32) }],
    ['wrong token', { token: 'wrong', key }],
    ['no key', { token: host.token }],
  ];
  for (const [name, fields] of refused) {
    const other = await h.Client.connect(host.port);
    const reply = await other.request('attachFrames', fields);
    assert.equal(reply.error, 'wrong token or frame key', name);
    await other.closed;
  }
  await client.ok('version'); // the first connection is untouched

  const frames = await h.Client.connect(host.port);
  frames.takesFrames = false;
  const take = frames.onMessage.bind(frames);
  frames.onMessage = (msg) => {
    if (msg.event === 'frame') client.send({ id: null, op: 'frameAck', controller: msg.controller });
    take(msg);
  };
  await frames.ok('attachFrames', { token: host.token, key });
  const again = await h.Client.connect(host.port);
  assert.equal((await again.request('attachFrames', { token: host.token, key })).error, 'wrong token or frame key', 'a key serves once');
  await again.closed;

  const toggle = "document.getElementById('button').classList.toggle('clicked'); 0"; // a change to see
  const from = client.events.length;
  const c = (await client.ok('createController')).controller;
  await client.ok('setBounds', { controller: c, x: 0, y: 0, width: 320, height: 200 });
  await client.ok('navigate', { controller: c, url: service.url('localhost', '/paint-test') });
  await client.waitEvent((e) => e.event === 'message' && e.controller === c && e.string === 'loaded', { from });
  await frames.waitEvent(isFrame(c));
  await evaluate(c, toggle);
  await frames.waitFor(() => frames.events.filter(isFrame(c)).length >= 2, 30000, 'a frame after the ack');
  assert.equal(client.events.slice(from).filter((e) => e.event === 'frame').length, 0, 'no frames on the first connection');
  assert.deepEqual(new Set(frames.events.map((e) => e.event)), new Set(['frame']), 'only frames on the frame connection');

  // A request on the frame connection ends it; the frames come on the first connection again.
  assert.equal((await frames.request('version')).error, 'a frame connection takes no requests');
  await frames.closed;
  const back = client.events.length;
  await evaluate(c, toggle);
  await client.waitEvent(isFrame(c), { from: back });
  await client.ok('closeController', { controller: c });
});
