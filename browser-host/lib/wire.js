'use strict';
// Framing of the host's TCP protocol: one compact JSON value per '\n'-terminated line.

const MAX_LINE_BYTES = 64 * 1024 * 1024;

class LineTooLong extends Error {}

// Cuts a byte stream into lines. Bytes are kept as Buffers until a line is complete so
// that a multi-byte UTF-8 character split across TCP segments decodes correctly.
class LineSplitter {
  constructor(maxBytes = MAX_LINE_BYTES) {
    this.maxBytes = maxBytes;
    this.pending = [];
    this.pendingBytes = 0;
  }

  // Returns the complete lines (Buffers, without '\n' or a trailing '\r') in this chunk.
  // Throws LineTooLong once the unfinished line exceeds the limit.
  push(chunk) {
    const lines = [];
    let start = 0;
    for (;;) {
      const nl = chunk.indexOf(0x0a, start);
      if (nl === -1) break;
      let line = chunk.subarray(start, nl);
      if (this.pending.length > 0) {
        this.pending.push(line);
        line = Buffer.concat(this.pending, this.pendingBytes + line.length);
        this.pending = [];
        this.pendingBytes = 0;
      }
      if (line.length > this.maxBytes) throw new LineTooLong(`request line longer than ${this.maxBytes} bytes`);
      if (line.length > 0 && line[line.length - 1] === 0x0d) line = line.subarray(0, line.length - 1);
      lines.push(line);
      start = nl + 1;
    }
    if (start < chunk.length) {
      const rest = chunk.subarray(start);
      this.pending.push(rest);
      this.pendingBytes += rest.length;
      if (this.pendingBytes > this.maxBytes) {
        throw new LineTooLong(`request line longer than ${this.maxBytes} bytes`);
      }
    }
    return lines;
  }
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

// Parses one request line; throws with a readable message when it is not a JSON object.
function parseRequest(line) {
  let text;
  try {
    text = utf8.decode(line);
  } catch {
    throw new Error('request is not valid UTF-8');
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch (err) {
    throw new Error(`malformed JSON: ${err.message}`);
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new Error('request must be a JSON object');
  }
  return value;
}

// A frame's line, as the texts to write one after another and their encoding. JSON.stringify
// and a UTF-8 write would each copy the whole image (about 1 MB for a busy page) into fresh
// memory on the host's one thread, which the messages wait for. The browser's Base64 text
// is ASCII and needs no escapes, so it goes out as it is; should it ever hold anything else
// (a quote, a backslash, a line end), the line is made the slow, safe way.
function frameLine(frame) {
  const { controller, width, height, jpeg } = frame;
  const plain =
    [controller, width, height].every(Number.isInteger) &&
    typeof jpeg === 'string' &&
    Buffer.byteLength(jpeg, 'utf8') === jpeg.length &&
    !['"', '\\', '\n', '\r'].some((c) => jpeg.includes(c));
  if (!plain) return { parts: [JSON.stringify(frame) + '\n'], encoding: 'utf8' };
  const head = `{"event":"frame","controller":${controller},"width":${width},"height":${height},"jpeg":"`;
  return { parts: [head, jpeg, '"}\n'], encoding: 'latin1' };
}

// Splits an additional-browser-arguments text the way a command line is split: blanks
// separate arguments, double quotes group blanks into one, \" is a literal quote.
function splitArgs(text) {
  const args = [];
  let current = '';
  let inArg = false;
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '\\' && text[i + 1] === '"') {
      current += '"';
      inArg = true;
      i++;
    } else if (c === '"') {
      quoted = !quoted;
      inArg = true;
    } else if (!quoted && /\s/.test(c)) {
      if (inArg) args.push(current);
      current = '';
      inArg = false;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (quoted) throw new Error('unbalanced double quote in browser arguments');
  if (inArg) args.push(current);
  return args;
}

module.exports = { MAX_LINE_BYTES, LineSplitter, LineTooLong, frameLine, parseRequest, splitArgs };
