'use strict';
// Downloads, saved where the runtime saves them by default: the user's Downloads folder,
// which the client names. The name the server or page suggests is only a suggestion: it is
// made a plain Windows file name (it can never name a folder or a device), and a file that is
// already there is never replaced ("name (1).ext", as Windows browsers do).

const fs = require('node:fs');
const path = require('node:path');

const FALLBACK_NAME = 'download';
// Room for " (9999)" within the 255 bytes a Linux file name may have (Wine keeps names as UTF-8).
const MAX_NAME_BYTES = 200;
const MAX_EXTENSION_CHARS = 16;
const MAX_COPIES = 10000;

// Characters Windows does not allow in a name, controls, and the direction controls that
// could make "exe.txt" read as "txt.exe".
const UNSAFE_CHARS = /[<>:"/\\|?*\u0000-\u001f\u007f\u200e\u200f\u202a-\u202e\u2066-\u2069\ufeff]/g;
// Names Windows takes as devices, with any extension ("NUL.txt" is NUL too).
const DEVICE_NAME = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³]|conin\$|conout\$|clock\$)$/i;
// Extensions the shell runs as links rather than opening as files.
const SHELL_EXTENSION = /^(lnk|local|url|scf|pif|desktop)$|^\{.*\}$/i;

function utf8Bytes(text) {
  return Buffer.byteLength(text, 'utf8');
}

// Cuts whole characters (never half a surrogate pair) until the text fits `maxBytes`.
function cutToBytes(text, maxBytes) {
  const chars = [...text];
  while (chars.length && utf8Bytes(chars.join('')) > maxBytes) chars.pop();
  return chars.join('');
}

// Windows drops dots and blanks at a name's end; a leading dot would hide the file on the host.
function trimName(name) {
  return name.replace(/^[\s.]+/, '').replace(/[\s.]+$/, '');
}

function splitExtension(name) {
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || name.length - dot - 1 > MAX_EXTENSION_CHARS) return { stem: name, ext: '' };
  return { stem: name.slice(0, dot), ext: name.slice(dot) };
}

// The plain file name a suggestion may have: one component, no device, no shell link.
function safeDownloadName(suggested) {
  let name = trimName((typeof suggested === 'string' ? suggested : '').normalize('NFC').replace(UNSAFE_CHARS, '_'));
  let { stem, ext } = splitExtension(name);
  const dot = name.lastIndexOf('.');
  if (dot > 0 && SHELL_EXTENSION.test(name.slice(dot + 1))) [stem, ext] = [name.slice(0, dot), '.download'];
  if (DEVICE_NAME.test(stem.split('.')[0].trimEnd())) stem = `_${stem}`;
  const cut = cutToBytes(stem, MAX_NAME_BYTES - utf8Bytes(ext));
  if (cut !== stem) stem = trimName(cut);
  name = trimName(stem + ext);
  if (!stem || !name) return FALLBACK_NAME + ext.replace(/[\s.]+$/, '');
  return name;
}

// The n-th name tried for a file: the name itself, then "stem (n).ext".
function numberedName(name, n) {
  if (n === 0) return name;
  const { stem, ext } = splitExtension(name);
  return `${stem} (${n})${ext}`;
}

// Copies `source` into `folder` under the first free name of `name`'s row, never replacing a
// file: Windows takes names without regard to case, so those are counted as taken too, and
// the copy itself creates its file exclusively, so a file made meanwhile is not replaced
// either. Returns the name used.
async function saveInto(folder, name, source) {
  const taken = new Set((await fs.promises.readdir(folder)).map((n) => n.toLowerCase()));
  for (let n = 0; n < MAX_COPIES; n++) {
    const candidate = numberedName(name, n);
    if (taken.has(candidate.toLowerCase())) continue;
    const target = path.join(folder, candidate);
    if (path.dirname(target) !== folder || path.basename(target) !== candidate) throw new Error(`not a plain file name: ${candidate}`);
    try {
      await fs.promises.copyFile(source, target, fs.constants.COPYFILE_EXCL);
      return candidate;
    } catch (err) {
      if (err.code === 'EEXIST') continue;
      // The copy made the file and then failed: no half a file stays behind.
      await fs.promises.unlink(target).catch(() => {});
      throw err;
    }
  }
  throw new Error(`no free name for ${name} in the downloads folder`);
}

// The downloads of one page. `folder` is an absolute host path, or null: then a download is
// refused, so a page can make the host write nowhere the client did not name.
class PageDownloads {
  constructor(folder, emit) {
    this.folder = folder ? path.resolve(folder) : null;
    this.emit = emit;
  }

  attach(page) {
    page.on('download', (download) => this.save(download));
  }

  async save(download) {
    const name = safeDownloadName(download.suggestedFilename());
    try {
      if (!this.folder) {
        await download.cancel();
        throw new Error('no downloads folder');
      }
      const source = await download.path(); // once it has finished; it throws when it failed
      const file = await saveInto(this.folder, name, source);
      this.emit({ event: 'download', state: 'completed', file });
    } catch (err) {
      this.emit({ event: 'download', state: 'failed', file: name, reason: String((err && err.message) || err).split('\n')[0] });
    } finally {
      await download.delete().catch(() => {});
    }
  }
}

module.exports = { PageDownloads, safeDownloadName, numberedName, saveInto, MAX_NAME_BYTES };
