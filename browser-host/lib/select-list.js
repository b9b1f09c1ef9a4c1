'use strict';
// Drop-down lists (<select>) of the top document. The browser draws a list's popup as a
// widget of its own, which no frame carries; so the host keeps the browser's popup closed,
// tells the client the list's options and place, and the client shows them as a popup of
// the window. The person's choice comes back and is set on the same element, with the
// `input` and `change` events the page expects.
//
// The host's part of the page runs in an isolated world: page scripts can neither see nor
// call it, and the browser tells which document a call came from.

const WORLD = 'norvane-select';
const OPENED_BINDING = '__norvaneSelectOpened';
// A list of more options than this shows only the first ones.
const MAX_OPTIONS = 1000;
const MAX_LABEL = 200;

const WORLD_SOURCE = `(() => {
const opened = globalThis[${JSON.stringify(OPENED_BINDING)}];
if (typeof opened !== 'function' || window !== window.top) return;
let open = null; // { serial, select } of the list the client shows
let serial = 0;
const isDropDown = (el) => el instanceof HTMLSelectElement && !el.multiple && el.size <= 1 && !el.disabled;
const show = (select) => {
  open = { serial: ++serial, select };
  select.focus();
  const r = select.getBoundingClientRect();
  const options = [...select.options].slice(0, ${MAX_OPTIONS}).map((o) => ({
    label: (o.label || o.text).replace(/\\s+/g, ' ').trim().slice(0, ${MAX_LABEL}),
    disabled: o.disabled || (o.parentElement instanceof HTMLOptGroupElement && o.parentElement.disabled),
    group: o.parentElement instanceof HTMLOptGroupElement ? String(o.parentElement.label).slice(0, ${MAX_LABEL}) : '',
  }));
  opened(JSON.stringify({ serial, selected: select.selectedIndex, options,
    rect: { x: r.left, y: r.top, width: r.width, height: r.height } }));
};
addEventListener('mousedown', (e) => {
  if (!e.isTrusted || e.button !== 0 || !isDropDown(e.target)) return;
  e.preventDefault(); // keeps the browser's own popup, which nobody would see, closed
  show(e.target);
}, true);
addEventListener('keydown', (e) => {
  const opens = (e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) || e.key === 'F4';
  if (!e.isTrusted || !opens || !isDropDown(e.target)) return;
  e.preventDefault();
  show(e.target);
}, true);
globalThis.__norvaneChoose = (which, index) => {
  const o = open;
  open = null;
  if (!o || o.serial !== which || !o.select.isConnected || !isDropDown(o.select)) return false;
  const option = o.select.options[index];
  if (!option || option.disabled || index === o.select.selectedIndex) return false;
  o.select.selectedIndex = index;
  o.select.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
  o.select.dispatchEvent(new Event('change', { bubbles: true }));
  return true;
};
})()`;

class SelectLists {
  constructor(emit) {
    this.emit = emit;
    this.cdp = null;
    this.worlds = new Set(); // execution context ids of our world in the top document
    this.open = null; // { id, contextId, serial }
    this.nextId = 1;
  }

  async attach(cdp, mainFrameId) {
    this.cdp = cdp;
    cdp.on('Runtime.executionContextCreated', ({ context }) => {
      if (context.name === WORLD) this.worlds.add(context.id);
    });
    cdp.on('Runtime.executionContextDestroyed', ({ executionContextId }) => this.worlds.delete(executionContextId));
    cdp.on('Runtime.executionContextsCleared', () => this.worlds.clear());
    cdp.on('Runtime.bindingCalled', ({ name, payload, executionContextId }) => {
      if (name !== OPENED_BINDING || !this.worlds.has(executionContextId)) return;
      let list;
      try {
        list = JSON.parse(payload);
      } catch {
        return;
      }
      const id = this.nextId++;
      this.open = { id, contextId: executionContextId, serial: list.serial };
      this.emit({ event: 'selectOpened', select: id, selected: list.selected, options: list.options, rect: list.rect });
    });
    await cdp.send('Runtime.addBinding', { name: OPENED_BINDING, executionContextName: WORLD });
    await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: WORLD_SOURCE, worldName: WORLD });
    const { executionContextId } = await cdp.send('Page.createIsolatedWorld', { frameId: mainFrameId, worldName: WORLD });
    await cdp.send('Runtime.evaluate', { expression: WORLD_SOURCE, contextId: executionContextId });
  }

  // The person chose option `index` of list `id` (or none: -1). A list that has gone, or an
  // option that cannot be chosen, changes nothing.
  async choose(id, index) {
    const open = this.open;
    if (!open || open.id !== id) throw new Error('the list is gone');
    this.open = null;
    if (!this.worlds.has(open.contextId)) throw new Error('the list is gone');
    const { result } = await this.cdp.send('Runtime.evaluate', {
      expression: `__norvaneChoose(${Number(open.serial)}, ${Number(index)})`,
      contextId: open.contextId,
      returnByValue: true,
    });
    return result.value === true;
  }
}

module.exports = { SelectLists, MAX_OPTIONS };
