'use strict';
// The page's JavaScript dialogs (alert, confirm, prompt, beforeunload), told to the client,
// which asks the person and answers. While one is open the page's scripts are blocked, and so
// is every request of the controller that waits for the page (the click that opened it too):
// the answer is carried out beside the controller's queue.

// A page's text is shown whole up to this length; a longer one is cut, so that a page cannot
// make the client build a box of megabytes.
const MAX_DIALOG_TEXT = 2000;
const DIALOG_TYPES = ['alert', 'confirm', 'prompt', 'beforeunload'];

function cut(text) {
  const s = typeof text === 'string' ? text : '';
  return s.length > MAX_DIALOG_TEXT ? `${s.slice(0, MAX_DIALOG_TEXT)}\u2026` : s;
}

// 'https://host:port' of the document that opened the dialog; '' for an opaque one.
function originOf(url) {
  try {
    const origin = new URL(url).origin;
    return origin === 'null' ? '' : origin;
  } catch {
    return '';
  }
}

class PageDialogs {
  // emit(event) sends an event of the controller to the client.
  constructor(emit) {
    this.emit = emit;
    this.nextId = 1;
    this.open = null; // { id, cdp } of the dialog the page waits on
  }

  attach(page, cdp) {
    // The automation library dismisses a dialog nobody listens to; this listener keeps it
    // open for the client.
    page.on('dialog', () => {});
    cdp.on('Page.javascriptDialogOpening', ({ type, message, defaultPrompt, url }) => {
      if (!DIALOG_TYPES.includes(type)) return;
      const id = this.nextId++;
      this.open = { id, cdp };
      this.emit({
        event: 'dialog',
        dialog: id,
        type,
        message: cut(message),
        defaultPrompt: cut(defaultPrompt),
        origin: originOf(url),
      });
    });
    cdp.on('Page.javascriptDialogClosed', () => {
      this.open = null;
    });
  }

  // The person's answer to dialog `id`; an answer to one that has gone is an error.
  async answer(id, accept, text) {
    const open = this.open;
    if (!open || open.id !== id) throw new Error('the dialog is gone');
    this.open = null;
    const params = { accept };
    if (typeof text === 'string') params.promptText = text;
    await open.cdp.send('Page.handleJavaScriptDialog', params);
  }

  // A page that is being closed must not wait for an answer that will not come.
  async dismissOpen() {
    const open = this.open;
    if (!open) return;
    this.open = null;
    await open.cdp.send('Page.handleJavaScriptDialog', { accept: false }).catch(() => {});
  }
}

module.exports = { PageDialogs, MAX_DIALOG_TEXT, originOf };
