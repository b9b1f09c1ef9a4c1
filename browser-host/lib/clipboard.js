'use strict';
// The system's clipboard for the page. The browser's clipboard is its own, so the host uses it
// only to carry text across: a paste writes the client's text into it and then runs the
// browser's own paste (trusted paste event, default insertion); a copy or cut, by key or by the
// page's own command, is read from it after the browser has written it, and sent to the
// client. Between uses it is kept empty, so that nothing stays in it for another page.
//
// What the host does in a page runs in an isolated world of its own: page scripts can neither
// see nor call it, and the browser tells which document a call came from.

const WORLD = 'norvane-clipboard';
const COPIED_BINDING = '__norvaneCopied';

// Trusted copy and cut events only: a page cannot fake one to make the host read.
const WORLD_SOURCE = `(() => {
const copied = globalThis[${JSON.stringify(COPIED_BINDING)}];
if (typeof copied !== 'function') return;
for (const type of ['copy', 'cut'])
  addEventListener(type, (e) => { if (e.isTrusted) copied(type); }, true);
})()`;

// The editing command a key runs: Ctrl+C, Ctrl+X (and Ctrl+Insert, Shift+Delete), the keys a
// desktop browser copies and cuts with. Paste comes as a `paste` request with its text.
const CONTROL = 2;
const SHIFT = 8;
const ONLY_MODIFIERS = 1 | 2 | 4 | 8;
function commandOfKey({ type, windowsVirtualKeyCode: vk, modifiers }) {
  if (type !== 'down') return null;
  const m = modifiers & ONLY_MODIFIERS;
  if (m === CONTROL && vk === 0x43) return 'copy';
  if (m === CONTROL && vk === 0x58) return 'cut';
  if (m === CONTROL && vk === 0x2d) return 'copy';
  if (m === SHIFT && vk === 0x2e) return 'cut';
  return null;
}

class PageClipboard {
  constructor(emit) {
    this.emit = emit;
    this.cdp = null;
    this.worlds = new Map(); // execution context id of our world → the origin of its document
    this.reading = Promise.resolve();
  }

  async attach(cdp, mainFrameId) {
    this.cdp = cdp;
    cdp.on('Runtime.executionContextCreated', ({ context }) => {
      if (context.name === WORLD) this.worlds.set(context.id, { origin: context.origin, frameId: (context.auxData || {}).frameId });
    });
    cdp.on('Runtime.executionContextDestroyed', ({ executionContextId }) => this.worlds.delete(executionContextId));
    cdp.on('Runtime.executionContextsCleared', () => this.worlds.clear());
    cdp.on('Runtime.bindingCalled', ({ name, executionContextId }) => {
      if (name !== COPIED_BINDING) return;
      const world = this.worlds.get(executionContextId);
      if (world) this.readAfterCopy(executionContextId, world.origin);
    });
    await cdp.send('Runtime.addBinding', { name: COPIED_BINDING, executionContextName: WORLD });
    await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: WORLD_SOURCE, worldName: WORLD });
    // The document already there gets the world too.
    await cdp.send('Page.createIsolatedWorld', { frameId: mainFrameId, worldName: WORLD }).then(
      ({ executionContextId }) => cdp.send('Runtime.evaluate', { expression: WORLD_SOURCE, contextId: executionContextId }),
    );
  }

  // Our world in the frame that has the focus (the top document when none can be told).
  async focusedWorld() {
    let best = null;
    for (const [id, world] of this.worlds) {
      const { result } = await this.cdp
        .send('Runtime.evaluate', { expression: 'document.hasFocus()', contextId: id, returnByValue: true })
        .catch(() => ({ result: {} }));
      if (result.value === true) best = id;
      if (best === null) best = id;
    }
    return best;
  }

  async evaluateIn(contextId, expression) {
    const { result, exceptionDetails } = await this.cdp.send('Runtime.evaluate', {
      expression,
      contextId,
      awaitPromise: true,
      userGesture: true,
      returnByValue: true,
    });
    if (exceptionDetails) {
      const ex = exceptionDetails.exception;
      throw new Error(ex && ex.description ? ex.description.split('\n')[0] : exceptionDetails.text);
    }
    return result.value;
  }

  async writeBrowserClipboard(contextId, text) {
    await this.evaluateIn(contextId, `navigator.clipboard.writeText(${JSON.stringify(text)}).then(() => true)`);
  }

  // Empties the browser's clipboard before a key copies, so that a copy of nothing (no
  // selection) sends nothing rather than what was in it before.
  async beforeCopyKey() {
    const world = await this.focusedWorld();
    if (world !== null) await this.writeBrowserClipboard(world, '').catch(() => {});
  }

  // The page was given `text` to paste: into the browser's clipboard, then the browser's own
  // paste by the key, so the page sees its paste event as it would from a person.
  async paste(text, dispatchKey) {
    const world = await this.focusedWorld();
    if (world !== null) await this.writeBrowserClipboard(world, text).catch(() => {});
    try {
      await dispatchKey();
    } finally {
      if (world !== null && this.worlds.has(world)) await this.writeBrowserClipboard(world, '').catch(() => {});
    }
  }

  // After the browser has run a copy: reading needs the document's permission, given only for
  // the moment of the read and only to the document that copied.
  readAfterCopy(contextId, origin) {
    this.reading = this.reading.then(async () => {
      const permission = { permission: { name: 'clipboard-read' }, origin };
      let text = '';
      try {
        await this.cdp.send('Browser.setPermission', { ...permission, setting: 'granted' });
        text = await this.evaluateIn(contextId, 'navigator.clipboard.readText()');
      } catch {
        text = '';
      } finally {
        await this.cdp.send('Browser.setPermission', { ...permission, setting: 'prompt' }).catch(() => {});
      }
      if (this.worlds.has(contextId)) await this.writeBrowserClipboard(contextId, '').catch(() => {});
      if (typeof text === 'string' && text !== '') this.emit({ event: 'clipboard', text });
    });
  }
}

module.exports = { PageClipboard, commandOfKey, COPIED_BINDING, WORLD };
