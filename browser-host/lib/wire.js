'use strict';
// Framing of the host's TCP protocol: one compact JSON value per '\n'-terminated line; a
// request line with "bytes": N is followed by N raw bytes, the text of its "message".

const MAX_LINE_BYTES = 64 * 1024 * 1024;

class LineTooLong extends Error {}

// Cuts a byte stream into lines, and into the raw byte runs that some lines announce. Bytes
// are kept as Buffers until a line is complete so that a multi-byte UTF-8 character split
// across TCP segments decodes correctly.
class LineSplitter {
  constructor(maxBytes = MAX_LINE_BYTES) {
    this.maxBytes = maxBytes;
    this.chunks = [];
    this.size = 0;
    this.scanned = 0; // leading bytes already known to hold no line end
  }

  push(chunk) {
    if (chunk.length === 0) return;
    this.chunks.push(chunk);
    this.size += chunk.length;
  }

  // The next complete line (a Buffer without '\n' or a trailing '\r'), or null until it has
  // come. Throws LineTooLong once the line, finished or not, exceeds the limit.
  nextLine() {
    let offset = 0;
    for (const chunk of this.chunks) {
      if (offset + chunk.length > this.scanned) {
        const nl = chunk.indexOf(0x0a, Math.max(0, this.scanned - offset));
        if (nl !== -1) {
          const end = offset + nl;
          if (end > this.maxBytes) throw new LineTooLong(`request line longer than ${this.maxBytes} bytes`);
          const line = this.take(end + 1).subarray(0, end);
          return end > 0 && line[end - 1] === 0x0d ? line.subarray(0, end - 1) : line;
        }
      }
      offset += chunk.length;
    }
    this.scanned = this.size;
    if (this.size > this.maxBytes) throw new LineTooLong(`request line longer than ${this.maxBytes} bytes`);
    return null;
  }

  // The next `count` bytes as they are, line ends included, or null until they have all come.
  nextBytes(count) {
    return this.size >= count ? this.take(count) : null;
  }

  // The first `count` bytes, as one Buffer: a view when they lie in one chunk.
  take(count) {
    if (count === 0) return Buffer.alloc(0);
    this.size -= count;
    this.scanned = 0;
    const first = this.chunks[0];
    if (first.length >= count) {
      if (first.length === count) this.chunks.shift();
      else this.chunks[0] = first.subarray(count);
      return first.subarray(0, count);
    }
    const parts = [];
    for (let need = count; need > 0; ) {
      const chunk = this.chunks[0];
      if (chunk.length <= need) {
        parts.push(chunk);
        this.chunks.shift();
        need -= chunk.length;
      } else {
        parts.push(chunk.subarray(0, need));
        this.chunks[0] = chunk.subarray(need);
        need = 0;
      }
    }
    return Buffer.concat(parts, count);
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

// The raw bytes after a request line that says "bytes": the text of its "message".
function messageText(bytes) {
  try {
    return utf8.decode(bytes);
  } catch {
    throw new Error('message is not valid UTF-8');
  }
}

// A frame's line, as the texts to write one after another and their encoding. JSON.stringify
// and a UTF-8 write would each copy the whole image (about 1 MB for a busy page) into fresh
// memory on the host's one thread, which the messages wait for. The browser's Base64 text
// is ASCII and needs no escapes, so it goes out as it is; should it ever hold anything else
// (a quote, a backslash, a line end), the line is made the slow, safe way.
function frameLine(frame) {
  const { controller, frame: number, width, height, jpeg } = frame;
  const plain =
    [controller, number, width, height].every(Number.isInteger) &&
    typeof jpeg === 'string' &&
    Buffer.byteLength(jpeg, 'utf8') === jpeg.length &&
    !['"', '\\', '\n', '\r'].some((c) => jpeg.includes(c));
  if (!plain) return { parts: [JSON.stringify(frame) + '\n'], encoding: 'utf8' };
  const head = `{"event":"frame","controller":${controller},"frame":${number},"width":${width},"height":${height},"jpeg":"`;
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

module.exports = { MAX_LINE_BYTES, LineSplitter, LineTooLong, frameLine, messageText, parseRequest, splitArgs };
