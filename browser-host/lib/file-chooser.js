'use strict';
// File choosers (<input type=file>). The browser's own dialog would never be seen, so the
// host intercepts it, tells the client (which shows the system's open-file dialog), and sets
// the files the person chose on the same input. A page gets files only that way: only in
// answer to a chooser it opened, which the host has told, and only once.

const MAX_FILES = 1000;
const MAX_ACCEPT = 1000;

class FileChoosers {
  constructor(emit) {
    this.emit = emit;
    this.cdp = null;
    this.open = null; // { id, backendNodeId, multiple }
    this.nextId = 1;
  }

  async attach(cdp) {
    this.cdp = cdp;
    cdp.on('Page.fileChooserOpened', ({ mode, backendNodeId }) => this.opened(mode, backendNodeId));
    await cdp.send('Page.setInterceptFileChooserDialog', { enabled: true });
  }

  async opened(mode, backendNodeId) {
    if (backendNodeId === undefined) return;
    const id = this.nextId++;
    const multiple = mode === 'selectMultiple';
    this.open = { id, backendNodeId, multiple };
    // The input's accept attribute, so the dialog can offer the kinds of file it wants.
    let accept = '';
    try {
      const { node } = await this.cdp.send('DOM.describeNode', { backendNodeId });
      const attrs = node.attributes || [];
      for (let i = 0; i + 1 < attrs.length; i += 2) if (attrs[i] === 'accept') accept = String(attrs[i + 1]).slice(0, MAX_ACCEPT);
    } catch {
      // an input that has gone in the meantime gets nothing anyway
    }
    if (!this.open || this.open.id !== id) return;
    this.emit({ event: 'fileChooser', chooser: id, multiple, accept });
  }

  // The person's files (host paths) for chooser `id`; none: the person cancelled.
  async choose(id, files) {
    const open = this.open;
    if (!open || open.id !== id) throw new Error('the file chooser is gone');
    if (!Array.isArray(files) || files.length > MAX_FILES || !files.every((f) => typeof f === 'string' && f !== '' && !f.includes('\0')))
      throw new Error('field "files" must be a list of paths');
    if (files.length > 1 && !open.multiple) throw new Error('the file chooser takes one file');
    this.open = null;
    if (files.length === 0) return;
    await this.cdp.send('DOM.setFileInputFiles', { files, backendNodeId: open.backendNodeId });
  }
}

module.exports = { FileChoosers };
