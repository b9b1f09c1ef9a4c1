'use strict';
// One browser environment: a Chromium with its own user-data folder, and the pages
// (controllers) the client made in it.

const { execFile } = require('node:child_process');
const { chromium } = require('playwright-core');
const shim = require('./shim');
const { POST_BINDING, channelNote, deliverExpression, messageFields, shimSource } = shim;
const { DISPATCHED, READY } = require('./channel');
const { messageText } = require('./wire');
const { PageDialogs } = require('./dialogs');
const { PageClipboard, commandOfKey } = require('./clipboard');
const { SelectLists } = require('./select-list');
const { FileChoosers } = require('./file-chooser');
const { PageDownloads } = require('./downloads');

const BASE_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const LAUNCH_TIMEOUT_MS = 30000;
const VERSION_TIMEOUT_MS = 10000;
const NAVIGATION_TIMEOUT_MS = 30000;
// After a failed load Chromium commits its error page a moment later; waiting for it keeps
// the next request from landing on the document that is being replaced.
const ERROR_PAGE_WAIT_MS = 3000;

function launchOptions(executablePath, args) {
  return {
    executablePath,
    headless: true,
    // The viewport is each page's own (setBounds); the library's emulation would fight it.
    viewport: null,
    args: [...BASE_ARGS, ...args],
    timeout: LAUNCH_TIMEOUT_MS,
    // The host closes its browsers itself on these signals and must exit 0 afterwards.
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
  };
}

const SCREENCAST_QUALITY = 80;

// The browser works on every frame's bytes (Base64, the protocol's text, the pipe) on the
// threads that also carry the page's messages, and a large frame holds up every message behind
// it. So while messages flow, frames yield: each acknowledgement, which lets the browser make
// one more frame, goes no sooner than the newest frame's bytes at this rate after the one
// before. Small frames (a spinner on a plain page, under 70 KB) are not held back; a busy
// full-window picture (about 800 KB) slows to about five frames a second until the messages
// have been quiet for MESSAGES_QUIET_MS.
const FRAME_BYTES_PER_MS_WHILE_MESSAGES = 4000;
const MESSAGES_QUIET_MS = 500;
// Of the three frames the browser keeps unacknowledged, one stays so: it then makes the next
// frame while the client shows the last, and no more. With none kept it makes frames the
// client never shows; with two it waits a whole capture for each (about 10 frames a second).
const HELD_FRAME_SLOTS = 1;

// Chromium tells the cursor only to an embedder with a window, so the host works it out from
// the page at the mouse's point: the element's computed cursor (its last keyword, after any
// images), and for 'auto' what Chromium would show there: an I-beam over editable fields and
// over text outside controls, an arrow elsewhere.
const CURSOR_AT = `(x, y) => {
  const el = document.elementFromPoint(x, y);
  if (!el) return 'default';
  const keyword = getComputedStyle(el).cursor.split(',').pop().trim();
  if (keyword !== 'auto') return keyword;
  if (el.isContentEditable || el.tagName === 'TEXTAREA') return 'text';
  if (el.tagName === 'INPUT')
    return /^(text|search|email|url|tel|password|number)$/.test(el.type) ? 'text' : 'default';
  if (el.closest('button, select, label, a[href]') || getComputedStyle(el).userSelect === 'none') return 'default';
  for (const node of el.childNodes) {
    if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const r of range.getClientRects())
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return 'text';
  }
  return 'default';
}`;
const MOUSE_TYPES = { move: 'mouseMoved', down: 'mousePressed', up: 'mouseReleased', wheel: 'mouseWheel' };

// Width and height from a JPEG's start-of-frame segment (in the first bytes of the file),
// or null when they are not there.
function jpegSize(bytes) {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 <= bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    at += 2 + length;
  }
  return null;
}

// First line of an error, without the automation library's call log.
function errorText(err) {
  const text = String((err && err.message) || err);
  return text.split('\n')[0].replace(/^[a-zA-Z.]+: /, '');
}

// Asks the Chromium executable for its version; it fails when there is no usable browser.
// Much cheaper than starting one, and the answer is the same as the running browser's.
function probeVersion(executablePath) {
  return new Promise((resolve, reject) => {
    execFile(executablePath, ['--version'], { timeout: VERSION_TIMEOUT_MS }, (err, stdout) => {
      const m = /\b(\d+\.\d+\.\d+\.\d+)\b/.exec(String(stdout));
      if (err || !m) {
        const failed = new Error(`no browser at ${executablePath}: ${err ? errorText(err) : 'no version in its answer'}`);
        failed.timedOut = Boolean(err && err.killed); // there, but slower than the limit
        reject(failed);
        return;
      }
      resolve(m[1]);
    });
  });
}

class Environment {
  // One environment per user-data folder, shared by every connection that names it; events
  // go to the connection that owns the controller.
  // `channels` is the host's server of the pages' own sockets; `serviceOrigin` (or null) the
  // one origin whose pages the browser lets reach it when they are not on loopback themselves.
  static async launch({ executablePath, userDataDir, args, channels, serviceOrigin = null }) {
    const context = await chromium.launchPersistentContext(userDataDir, launchOptions(executablePath, args));
    const env = new Environment(context, channels);
    if (serviceOrigin) await env.allowLoopback(serviceOrigin);
    return env;
  }

  constructor(context, channels) {
    this.context = context;
    this.channels = channels;
    this.controllers = new Map(); // id -> Controller
    this.byPage = new Map(); // Page -> Controller
    this.nextId = 1;
    this.closing = null;
    this.lastMessageAt = -Infinity; // performance.now() of the last message to or from a page
    this.initialPage = context.pages()[0] || null;
    const browser = context.browser();
    this.version = browser ? browser.version() : '';
  }

  // emit(event) sends an event of the new controller to its connection; adopt(controller)
  // makes a page that one of its pages opened the connection's own too. `popup` is such a
  // page: an ordinary page of the browser, without the client's message path or scripts.
  // `downloadFolder` (host path, or null: downloads refused) is where its downloads go.
  async createController(emit, adopt = () => {}, popup = null, downloadFolder = null) {
    if (this.closing) throw new Error('environment is closing');
    let page = popup;
    if (!page) {
      page = this.initialPage;
      this.initialPage = null;
      if (!page || page.isClosed() || page.url() !== 'about:blank') page = await this.context.newPage();
    }
    const controller = new Controller(this, this.nextId++, page, emit, adopt, popup !== null, downloadFolder);
    try {
      await controller.init();
    } catch (err) {
      await page.close().catch(() => {});
      throw err;
    }
    this.controllers.set(controller.id, controller);
    this.byPage.set(page, controller);
    return controller;
  }

  // Pages on a public address reach a loopback server only with this grant, given to the
  // service's origin alone; without it their documents keep to the binding.
  async allowLoopback(origin) {
    try {
      // The browser drops a session's grants when the session ends: this one stays open with
      // the browser.
      const session = await this.context.browser().newBrowserCDPSession();
      await session.send('Browser.setPermission', { permission: { name: 'loopback-network' }, setting: 'granted', origin });
    } catch (err) {
      process.stderr.write(`host.js: the pages of ${origin} may not reach the local channel: ${errorText(err)}\n`);
    }
  }

  // A message went to or came from one of this browser's pages.
  noteMessage() {
    this.lastMessageAt = performance.now();
  }

  messagesFlowing(now) {
    return now - this.lastMessageAt < MESSAGES_QUIET_MS;
  }

  forget(controller) {
    this.controllers.delete(controller.id);
    this.byPage.delete(controller.page);
  }

  close() {
    if (!this.closing) {
      this.closing = this.context.close().catch(() => {});
    }
    return this.closing;
  }
}

class DocumentGone extends Error {
  constructor() {
    super('the document is gone');
  }
}

// Whether a context's origin ('https://host:port', or '://' for opaque ones) is the address's.
function sameOrigin(origin, url) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  const own = parsed.origin === 'null' ? '://' : parsed.origin;
  return origin === own;
}

class Controller {
  constructor(env, id, page, emit, adopt, plain, downloadFolder) {
    this.env = env;
    this.emit = emit;
    this.adopt = adopt;
    this.plain = plain; // a page opened by a page: no message path to the client
    this.id = id;
    this.page = page;
    this.cdp = null;
    this.tail = Promise.resolve(); // every request queued so far has been carried out
    this.sent = this.tail; // every request queued so far has been sent to the browser
    this.deliveryCount = 0; // names the remote objects of each delivery in pieces
    this.closeRequested = false;
    this.bounds = null;
    this.visible = true;
    this.userAgent = '';
    this.screencast = null; // { width, height } while frames stream
    this.frameAckTimer = null; // while an acknowledgement waits
    this.frames = null; // this screencast's count (see acknowledgeTaken)
    this.framesMade = 0; // numbers the controller's frames, across its screencasts
    this.resetFrameCount();
    this.cursor = 'default'; // the last cursor told to the client
    this.cursorAt = null; // the newest mouse point whose cursor is still to be worked out
    this.cursorProbing = false;
    // The browser's record of the top document's main world: execution context id →
    // { uniqueId, frameId, url, channel, key, dispatching, fellBack }. Only these documents
    // speak for the controller; `channel` is the document's own socket once bound.
    this.documents = new Map();
    this.topContext = null; // the context id of the newest top document
    this.frameUrls = new Map(); // frame id → the address of its current document
    this.mainFrameId = null;
    this.dialogs = new PageDialogs((event) => this.emitEvent(event));
    this.clipboard = new PageClipboard((event) => this.emitEvent(event));
    this.selects = new SelectLists((event) => this.emitEvent(event));
    this.fileChoosers = new FileChoosers((event) => this.emitEvent(event));
    this.downloads = new PageDownloads(downloadFolder, (event) => this.emitEvent(event));
  }

  async init() {
    const { page } = this;
    // A session of our own: raw scripts-on-new-document (run as scripts, not wrapped in a
    // function), the user-agent override, and evaluation in the top document's main world.
    this.cdp = await this.env.context.newCDPSession(page);
    this.trackDocuments();
    await this.cdp.send('Page.enable');
    this.mainFrameId = (await this.cdp.send('Page.getFrameTree')).frameTree.frame.id;
    this.dialogs.attach(page, this.cdp);
    await this.cdp.send('Runtime.enable');
    // A binding of this session only: the automation library's own bindings would leave
    // globals in every page through which any script could call them.
    if (!this.plain) {
      await this.cdp.send('Runtime.addBinding', { name: POST_BINDING });
      await this.cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: shimSource(this.env.channels.port) });
    }
    // A page the page opens (window.open, target=_blank) is shown in a window of its own.
    page.on('popup', (popup) => this.openWindow(popup));
    await this.clipboard.attach(this.cdp, this.mainFrameId);
    await this.selects.attach(this.cdp, this.mainFrameId);
    await this.fileChoosers.attach(this.cdp);
    this.downloads.attach(page);
    this.userAgent = (await this.cdp.send('Browser.getVersion')).userAgent;
    page.on('framenavigated', (frame) => {
      if (frame === page.mainFrame()) this.emitEvent({ event: 'sourceChanged', source: frame.url() });
    });
    // Chromium makes the next frame only once the last is acknowledged, and the host leaves
    // that to the client (frameTaken): frames come at the pace the client shows them, and
    // none wait anywhere, so they never hold up the client's messages.
    this.cdp.on('Page.screencastFrame', ({ data, metadata, sessionId }) => {
      if (!this.screencast) {
        this.cdp.send('Page.screencastFrameAck', { sessionId }).catch(() => {});
        return;
      }
      this.frames.sessionId = sessionId;
      this.frames.arrived += 1;
      this.framesMade += 1;
      this.frames.newestBytes = data.length;
      const size = jpegSize(Buffer.from(data.slice(0, 4096), 'base64')) || {
        width: Math.round(metadata.deviceWidth),
        height: Math.round(metadata.deviceHeight),
      };
      this.emitEvent({ event: 'frame', frame: this.framesMade, width: size.width, height: size.height, jpeg: data });
    });
    page.on('crash', () => this.emitEvent({ event: 'closed', reason: 'crashed' }));
    page.on('close', () => {
      this.resetFrameCount();
      this.env.forget(this);
      if (!this.closeRequested && !this.env.closing) this.emitEvent({ event: 'closed', reason: 'closed' });
    });
  }

  async openWindow(popup) {
    let controller;
    try {
      controller = await this.env.createController(this.emit, this.adopt, popup, this.downloads.folder);
    } catch {
      await popup.close().catch(() => {});
      return;
    }
    this.adopt(controller);
    this.emitEvent({ event: 'newWindow', newController: controller.id, source: popup.url() });
  }

  // Follows the browser's events: a document is known from the creation of its main world to
  // its end, with the address it has. Chromium reports a commit before the new document's
  // world, so the frame's address is the document's when its world appears.
  trackDocuments() {
    const { cdp } = this;
    cdp.on('Page.frameNavigated', ({ frame }) => {
      this.frameUrls.set(frame.id, frame.url);
      if (frame.parentId) return;
      this.mainFrameId = frame.id;
      // The documents before have left: a cached one keeps its socket open, and what went on
      // it would reach nobody. Restored, it opens a new one.
      for (const doc of this.documents.values()) this.dropChannel(doc);
    });
    cdp.on('Page.navigatedWithinDocument', ({ frameId, url }) => {
      this.frameUrls.set(frameId, url);
      for (const doc of this.documents.values()) if (doc.frameId === frameId) doc.url = url;
    });
    cdp.on('Page.frameDetached', ({ frameId }) => this.frameUrls.delete(frameId));
    cdp.on('Runtime.executionContextCreated', ({ context }) => {
      const aux = context.auxData || {};
      if (!aux.isDefault || aux.frameId !== this.mainFrameId) return;
      const url = this.frameUrls.get(aux.frameId);
      // A world whose origin is not its address's (an inherited origin) cannot be named.
      if (url === undefined || !sameOrigin(context.origin, url)) return;
      const doc = { uniqueId: context.uniqueId, frameId: aux.frameId, url, origin: context.origin, channel: null, key: null, dispatching: [], switched: false, early: [], fellBack: false };
      this.documents.set(context.id, doc);
      this.topContext = context.id;
    });
    const forget = (id) => {
      const doc = this.documents.get(id);
      if (!doc) return;
      this.dropChannel(doc);
      this.documents.delete(id);
    };
    cdp.on('Runtime.executionContextDestroyed', ({ executionContextId }) => forget(executionContextId));
    cdp.on('Runtime.executionContextsCleared', () => {
      for (const id of [...this.documents.keys()]) forget(id);
    });
    cdp.on('Runtime.bindingCalled', ({ name, payload, executionContextId }) => {
      if (name !== POST_BINDING) return;
      // A call from a frame, from a world that is gone, or from one not known is dropped.
      const doc = this.documents.get(executionContextId);
      if (!doc) return;
      const note = channelNote(payload);
      if (note && note.key !== undefined) this.registerChannel(executionContextId, doc, note.key);
      else if (note && note.switched) this.switchToChannel(doc);
      else if (note && note.none) this.noteNoChannel(doc);
      else {
        const fields = messageFields(payload);
        if (fields) this.pageMessage(doc, fields);
      }
    });
  }

  pageMessage(doc, fields, source = doc.url) {
    this.env.noteMessage();
    this.emitEvent({ event: 'message', source, document: doc.uniqueId, ...fields });
  }

  // The document's messages go on its socket from here on: those that came on it before the
  // browser told the switch were posted after every binding call before it, so they follow.
  switchToChannel(doc) {
    if (doc.switched) return;
    doc.switched = true;
    for (const [fields, url] of doc.early.splice(0)) this.pageMessage(doc, fields, url);
  }

  // One line for a document whose messages go through the browser's protocol: it could not
  // open its socket, or the host did not bind it.
  noteNoChannel(doc) {
    if (doc.switched || doc.fellBack) return;
    doc.fellBack = true;
    process.stderr.write(`host.js: controller ${this.id}: the document at ${doc.url} has no channel of its own; its messages go through the browser's protocol\n`);
  }

  // The key came through the binding, so the browser named its context: the socket that
  // presents it speaks for this document alone, while the document is the one registered.
  registerChannel(contextId, doc, key) {
    if (doc.channel || doc.key) this.dropChannel(doc);
    doc.key = key;
    doc.switched = false;
    this.env.channels.register(key, (socket) => {
      doc.key = null;
      if (this.documents.get(contextId) !== doc || doc.channel) {
        socket.terminate();
        return () => {};
      }
      doc.channel = socket;
      socket.on('close', () => {
        if (doc.channel === socket) this.dropChannel(doc);
      });
      socket.send(READY);
      // What the page sent before its document left still comes: it posted while it was the
      // top document, as a binding call before the commit of the next one still comes.
      return (data, isBinary) => {
        const text = isBinary ? null : data.toString('utf8');
        if (text === DISPATCHED) {
          if (doc.channel !== socket) return;
          const done = doc.dispatching.shift();
          if (done) done.resolve();
          return;
        }
        // The address as the document posted, within the document's own origin: a page can
        // move within it by history changes anyway, never out of it.
        const cut = text === null ? -1 : text.indexOf('\n');
        const url = text && text.slice(0, cut);
        const fields = cut > 0 && sameOrigin(doc.origin, url) && messageFields(text.slice(cut + 1));
        if (!fields) {
          socket.terminate();
          return;
        }
        if (doc.switched) this.pageMessage(doc, fields, url);
        else doc.early.push([fields, url]);
      };
    });
  }

  // Closes the document's socket (and forgets a key not yet presented); whatever waited for
  // the page to take it is lost with it. The close is the orderly one, so that what the page
  // had sent before is still read.
  dropChannel(doc) {
    if (doc.key) this.env.channels.unregister(doc.key);
    doc.key = null;
    const socket = doc.channel;
    doc.channel = null;
    if (socket) socket.close();
    for (const done of doc.dispatching.splice(0)) done.reject(new DocumentGone());
  }

  emitEvent(event) {
    this.emit({ event: event.event, controller: this.id, ...event });
  }

  // Runs fn after every request queued before it on this controller.
  enqueue(fn) {
    const run = this.tail.then(fn);
    this.tail = this.sent = run.catch(() => {});
    return run;
  }

  // Mouse and key events go to the browser as soon as the request before them has been sent,
  // without waiting for the page to take the event before: the browser hands one session's
  // events to the page in order, and a click's move, press and release then reach the page
  // together rather than a page round trip apart each. fn must send its event before its
  // first await. The next request of any other kind waits until the page has taken them all.
  enqueueEvent(fn) {
    let markSent;
    const sent = new Promise((resolve) => {
      markSent = resolve;
    });
    const run = this.sent.then(() => {
      try {
        return fn();
      } finally {
        markSent();
      }
    });
    this.sent = sent;
    this.tail = Promise.all([this.tail, run.catch(() => {})]);
    return run;
  }

  source() {
    return this.page.mainFrame().url();
  }

  async setBounds(x, y, width, height, scale = 1) {
    this.bounds = { x, y, width, height };
    // Headless pages have no window to place; the area becomes the viewport, in CSS pixels of
    // `scale` device pixels each, so the page is laid out for the window's DPI and its frames
    // have the area's device pixels. An empty area (a minimised parent) keeps the last one.
    if (width > 0 && height > 0)
      await this.cdp.send('Emulation.setDeviceMetricsOverride', {
        width: Math.max(1, Math.round(width / scale)),
        height: Math.max(1, Math.round(height / scale)),
        deviceScaleFactor: scale,
        mobile: false,
      });
    await this.updateScreencast();
  }

  async setVisible(visible) {
    this.visible = visible;
    await this.updateScreencast();
  }

  // The client has taken that frame, and with it every frame before. Frames sent since are
  // still on their way: counting them as taken would let the browser make more while they
  // wait. A client that names none has taken the newest.
  frameTaken(number) {
    const { frames } = this;
    const earlier = this.framesMade - frames.arrived; // made by earlier screencasts
    const taken = Number.isSafeInteger(number) ? number - earlier : frames.arrived;
    frames.taken = Math.max(frames.taken, Math.min(taken, frames.arrived));
    this.acknowledgeTaken();
  }

  // The browser sends frames while fewer than three are unacknowledged, and each
  // acknowledgement lets it make one more. All taken frames but HELD_FRAME_SLOTS are
  // acknowledged, so that none is lost: a lost one would keep its place in flight for the
  // rest of the screencast. While messages flow, the acknowledgements go one at a time, each
  // the newest frame's bytes at FRAME_BYTES_PER_MS_WHILE_MESSAGES after the one before.
  acknowledgeTaken() {
    const { frames } = this;
    while (!this.frameAckTimer && frames.acked < frames.taken - HELD_FRAME_SLOTS) {
      const now = performance.now();
      const due = frames.askedAt + frames.newestBytes / FRAME_BYTES_PER_MS_WHILE_MESSAGES;
      if (due > now && this.env.messagesFlowing(now)) {
        this.frameAckTimer = setTimeout(() => {
          this.frameAckTimer = null;
          this.acknowledgeTaken();
        }, due - now);
        return;
      }
      frames.acked += 1;
      frames.askedAt = now;
      this.cdp.send('Page.screencastFrameAck', { sessionId: frames.sessionId }).catch(() => {});
    }
  }

  // A screencast stopped or started anew: the browser counts its frames in flight anew.
  resetFrameCount() {
    clearTimeout(this.frameAckTimer);
    this.frameAckTimer = null;
    this.frames = { sessionId: null, arrived: 0, taken: 0, acked: 0, newestBytes: 0, askedAt: -Infinity };
  }

  // Frames stream while the page is visible in a non-empty area, at most that area's size.
  async updateScreencast() {
    const b = this.bounds;
    const wanted = this.visible && b && b.width > 0 && b.height > 0 ? { width: b.width, height: b.height } : null;
    const current = this.screencast;
    if (!wanted) {
      if (!current) return;
      this.screencast = null;
      this.resetFrameCount();
      await this.cdp.send('Page.stopScreencast');
      return;
    }
    if (current && current.width === wanted.width && current.height === wanted.height) return;
    this.screencast = wanted;
    if (current) await this.cdp.send('Page.stopScreencast');
    // A new screencast starts with a frame of its own and counts its frames anew, without
    // those of the old one that came while it stopped.
    this.resetFrameCount();
    await this.cdp.send('Page.startScreencast', {
      format: 'jpeg',
      quality: SCREENCAST_QUALITY,
      maxWidth: wanted.width,
      maxHeight: wanted.height,
      everyNthFrame: 1,
    });
  }

  // Input in CSS pixels of the viewport; see PROTOCOL.md for the fields.
  async mouse({ type, x, y, button, clickCount, deltaX, deltaY, modifiers }) {
    await this.cdp.send('Input.dispatchMouseEvent', {
      type: MOUSE_TYPES[type],
      x,
      y,
      button: type === 'wheel' ? 'none' : button,
      clickCount,
      deltaX,
      deltaY,
      modifiers,
    });
    if (type !== 'wheel') this.probeCursor(x, y);
  }

  // One look at a time, at the newest point, beside the input queue rather than in it: a
  // busy page delays its cursor, never its input.
  probeCursor(x, y) {
    this.cursorAt = { x, y };
    if (this.cursorProbing) return;
    this.cursorProbing = true;
    (async () => {
      while (this.cursorAt) {
        const at = this.cursorAt;
        this.cursorAt = null;
        let cursor = 'default';
        try {
          const { result } = await this.cdp.send('Runtime.evaluate', {
            expression: `(${CURSOR_AT})(${Number(at.x)}, ${Number(at.y)})`,
            returnByValue: true,
          });
          if (result && typeof result.value === 'string' && result.value) cursor = result.value;
        } catch (err) {
          // A page between documents has no cursor of its own yet; said, since the cursor then
          // stays the arrow until the mouse moves.
          process.stderr.write(`host.js: controller ${this.id}: no cursor at ${at.x},${at.y}: ${errorText(err)}\n`);
        }
        if (cursor !== this.cursor) {
          this.cursor = cursor;
          this.emitEvent({ event: 'cursor', cursor });
        }
      }
      this.cursorProbing = false;
    })();
  }

  async key({ type, key, code, windowsVirtualKeyCode, text, modifiers }) {
    // A key-down with text also types it; without text it is a raw key (editing keys).
    const cdpType = type === 'up' ? 'keyUp' : type === 'char' ? 'char' : text ? 'keyDown' : 'rawKeyDown';
    const params = { type: cdpType, key, code, windowsVirtualKeyCode, nativeVirtualKeyCode: windowsVirtualKeyCode, modifiers };
    if (text && type !== 'up') params.text = params.unmodifiedText = text;
    // Headless, the browser binds no keys to its clipboard commands; a desktop one does.
    const command = commandOfKey({ type, windowsVirtualKeyCode, modifiers });
    if (command) {
      await this.clipboard.beforeCopyKey();
      params.commands = [command];
    }
    await this.cdp.send('Input.dispatchKeyEvent', params);
  }

  // Ctrl+V with the system clipboard's text: the page gets the key and a trusted paste event
  // carrying the text, and the browser inserts it unless the page prevents that.
  async paste(text) {
    await this.clipboard.paste(text, () =>
      this.cdp.send('Input.dispatchKeyEvent', {
        type: 'rawKeyDown',
        key: 'v',
        code: 'KeyV',
        windowsVirtualKeyCode: 0x56,
        nativeVirtualKeyCode: 0x56,
        modifiers: 2,
        commands: ['paste'],
      }),
    );
  }

  async insertText(text) {
    await this.cdp.send('Input.insertText', { text });
  }

  async setUserAgent(userAgent) {
    await this.cdp.send('Network.setUserAgentOverride', { userAgent });
    this.userAgent = userAgent || (await this.cdp.send('Browser.getVersion')).userAgent;
  }

  async addScript(script) {
    const { identifier } = await this.cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: script });
    return identifier;
  }

  // Resolves once the new document has committed. A load that fails (unreachable host, an
  // aborted navigation) is not an error of the request: the browser shows its error page,
  // and the reason is returned. Only an address that cannot be navigated to at all throws.
  async navigate(url) {
    const page = this.page;
    let committedError = false;
    const onNav = (frame) => {
      if (frame === page.mainFrame() && frame.url().startsWith('chrome-error://')) committedError = true;
    };
    page.on('framenavigated', onNav);
    try {
      await page.goto(url, { waitUntil: 'commit', timeout: NAVIGATION_TIMEOUT_MS });
      return null;
    } catch (err) {
      const text = errorText(err);
      if (/invalid URL/i.test(text) || page.isClosed()) throw new Error(text);
      if (/net::ERR_/.test(text) && !/net::ERR_ABORTED/.test(text) && !committedError) {
        await page
          .waitForEvent('framenavigated', {
            predicate: (frame) => frame === page.mainFrame(),
            timeout: ERROR_PAGE_WAIT_MS,
          })
          .catch(() => {});
      }
      return text;
    } finally {
      page.off('framenavigated', onNav);
    }
  }

  // Runs the text as a script in the top document and returns the result as JSON text.
  async executeScript(script) {
    const group = 'norvane-execute';
    try {
      const { result, exceptionDetails } = await this.cdp.send('Runtime.evaluate', {
        expression: script,
        objectGroup: group,
        returnByValue: false,
        awaitPromise: false,
      });
      if (exceptionDetails) {
        const ex = exceptionDetails.exception;
        const what = ex && ex.description ? ex.description.split('\n')[0] : exceptionDetails.text;
        throw new Error(`Uncaught ${what}`.replace(/^Uncaught Uncaught/, 'Uncaught'));
      }
      return await this.toJson(result);
    } finally {
      this.cdp.send('Runtime.releaseObjectGroup', { objectGroup: group }).catch(() => {});
    }
  }

  async toJson(result) {
    if (result.objectId) {
      const { result: text, exceptionDetails } = await this.cdp.send('Runtime.callFunctionOn', {
        objectId: result.objectId,
        // Strict, so that a symbol result is not boxed into an object.
        functionDeclaration: 'function () { "use strict"; const s = JSON.stringify(this); return s === undefined ? "null" : s; }',
        returnByValue: true,
      });
      if (exceptionDetails) {
        const ex = exceptionDetails.exception;
        throw new Error(`result cannot be given as JSON: ${ex && ex.description ? ex.description.split('\n')[0] : exceptionDetails.text}`);
      }
      return text.value;
    }
    if ('unserializableValue' in result) {
      // -0 is 0 in JSON; NaN and the infinities are null, as JSON.stringify has them.
      if (result.unserializableValue === '-0') return '0';
      if (result.type === 'bigint') throw new Error('result cannot be given as JSON: a BigInt');
      return 'null';
    }
    if (result.type === 'undefined' || !('value' in result)) return 'null';
    return JSON.stringify(result.value);
  }

  // To the current top document, or only to the one named (a `document` of its message):
  // a document that is gone, or is no longer the top one, gets nothing. Like every request of
  // a controller it runs after the ones before it (enqueue), so messages keep their order.
  // `message` is a text, or its UTF-8 bytes as they came from the client: on the document's
  // own socket they go out as they are, in one binary message.
  async postMessage(message, document) {
    this.env.noteMessage();
    const target = {};
    let doc = this.documents.get(this.topContext);
    if (document !== undefined) {
      doc = [...this.documents.values()].find((d) => d.uniqueId === document);
      if (!doc) throw new DocumentGone();
      target.uniqueContextId = document;
    }
    // Text that is not well-formed UTF-16 has no UTF-8 form: it goes the old way.
    if (doc && doc.channel && (typeof message !== 'string' || message.isWellFormed())) {
      const taken = new Promise((resolve, reject) => doc.dispatching.push({ resolve, reject }));
      doc.channel.send(message, { binary: true });
      return taken.catch((err) => {
        if (document !== undefined) throw err;
      });
    }
    if (typeof message !== 'string') message = messageText(message);
    try {
      const { exceptionDetails } =
        message.length <= shim.DELIVERY_PIECE_UNITS
          ? await this.cdp.send('Runtime.evaluate', { expression: deliverExpression(message), ...target })
          : await this.deliverInPieces(message, target);
      if (exceptionDetails) throw new Error('message could not be delivered');
    } catch (err) {
      if (document !== undefined) throw new DocumentGone();
      throw err;
    }
  }

  async deliverInPieces(message, target) {
    const objectGroup = `norvane-delivery-${++this.deliveryCount}`;
    try {
      const held = await Promise.all(
        shim.deliveryPieces(message).map((expression) => this.cdp.send('Runtime.evaluate', { expression, objectGroup, ...target })),
      );
      const failed = held.find((r) => r.exceptionDetails || !r.result.objectId);
      if (failed) return { exceptionDetails: failed.exceptionDetails || {} };
      return await this.cdp.send('Runtime.callFunctionOn', {
        functionDeclaration: shim.DELIVER_PIECES_FUNCTION,
        objectId: held[0].result.objectId,
        arguments: held.map((r) => ({ objectId: r.result.objectId })),
      });
    } finally {
      this.cdp.send('Runtime.releaseObjectGroup', { objectGroup }).catch(() => {});
    }
  }

  async close() {
    this.closeRequested = true;
    await this.dialogs.dismissOpen();
    this.env.forget(this);
    await this.page.close();
  }
}

module.exports = { BASE_ARGS, Environment, FRAME_BYTES_PER_MS_WHILE_MESSAGES, MESSAGES_QUIET_MS, probeVersion, errorText, jpegSize, MOUSE_TYPES };
