'use strict';
// One client connection: the hello handshake, the requests and the events of one
// browser environment.

const crypto = require('node:crypto');
const path = require('node:path');
const { isUtf8 } = require('node:buffer');
const { LineSplitter, LineTooLong, frameLine, parseRequest, splitArgs } = require('./wire');
const { Environment, errorText } = require('./environment');

class RequestError extends Error {}

// The id a reply to the request carries: its own, or null when it gave none.
function requestId(req) {
  return req.id === undefined ? null : req.id;
}

function tokenMatches(expected, given) {
  if (typeof given !== 'string') return false;
  // Equal-length digests, so the comparison takes the same time for every wrong token.
  const a = crypto.createHash('sha256').update(expected).digest();
  const b = crypto.createHash('sha256').update(given).digest();
  return crypto.timingSafeEqual(a, b);
}

function field(req, name, type) {
  const value = req[name];
  const ok =
    type === 'integer' ? Number.isInteger(value) : type === 'number' ? Number.isFinite(value) : typeof value === type;
  if (!ok) throw new RequestError(`field "${name}" must be ${type === 'integer' ? 'an integer' : `a ${type}`}`);
  return value;
}

// Input events, sent on without waiting for the page to take the one before (enqueueEvent).
// Typed text goes to the page another way, so it waits for the events before it.
const EVENT_OPS = new Set(['mouse', 'key']);
const MOUSE_EVENT_TYPES = ['move', 'down', 'up', 'wheel'];
const MOUSE_BUTTONS = ['none', 'left', 'right', 'middle'];
const KEY_EVENT_TYPES = ['down', 'up', 'char'];

function oneOf(req, name, values) {
  const value = req[name];
  if (!values.includes(value)) throw new RequestError(`field "${name}" must be one of ${values.join(', ')}`);
  return value;
}

// An absent (or null) field takes its default; a present one must be valid.
function optional(req, name, read, fallback) {
  return req[name] === undefined || req[name] === null ? fallback : read();
}

// Requests carried out in the order of a controller's queue.
const CONTROLLER_OPS = {
  async closeController(c) {
    await c.close();
    return {};
  },
  async setBounds(c, req) {
    const [x, y, width, height] = ['x', 'y', 'width', 'height'].map((n) => field(req, n, 'integer'));
    const scale = optional(req, 'scale', () => field(req, 'scale', 'number'), 1);
    if (!(scale >= 0.25 && scale <= 8)) throw new RequestError('field "scale" must be between 0.25 and 8');
    await c.setBounds(x, y, width, height, scale);
    return {};
  },
  async setVisible(c, req) {
    await c.setVisible(field(req, 'visible', 'boolean'));
    return {};
  },
  async mouse(c, req) {
    const type = oneOf(req, 'type', MOUSE_EVENT_TYPES);
    await c.mouse({
      type,
      x: field(req, 'x', 'number'),
      y: field(req, 'y', 'number'),
      button: optional(req, 'button', () => oneOf(req, 'button', MOUSE_BUTTONS), 'none'),
      clickCount: optional(req, 'clickCount', () => field(req, 'clickCount', 'integer'), type === 'down' || type === 'up' ? 1 : 0),
      deltaX: optional(req, 'deltaX', () => field(req, 'deltaX', 'number'), 0),
      deltaY: optional(req, 'deltaY', () => field(req, 'deltaY', 'number'), 0),
      modifiers: optional(req, 'modifiers', () => field(req, 'modifiers', 'integer'), 0),
    });
    return {};
  },
  async key(c, req) {
    await c.key({
      type: oneOf(req, 'type', KEY_EVENT_TYPES),
      key: optional(req, 'key', () => field(req, 'key', 'string'), ''),
      code: optional(req, 'code', () => field(req, 'code', 'string'), ''),
      windowsVirtualKeyCode: optional(req, 'windowsVirtualKeyCode', () => field(req, 'windowsVirtualKeyCode', 'integer'), 0),
      text: optional(req, 'text', () => field(req, 'text', 'string'), ''),
      modifiers: optional(req, 'modifiers', () => field(req, 'modifiers', 'integer'), 0),
    });
    return {};
  },
  async chooseFiles(c, req) {
    await c.fileChoosers.choose(field(req, 'chooser', 'integer'), req.files);
    return {};
  },
  async chooseOption(c, req) {
    return { changed: await c.selects.choose(field(req, 'select', 'integer'), field(req, 'index', 'integer')) };
  },
  async paste(c, req) {
    await c.paste(field(req, 'text', 'string'));
    return {};
  },
  async text(c, req) {
    await c.insertText(field(req, 'text', 'string'));
    return {};
  },
  async setUserAgent(c, req) {
    await c.setUserAgent(field(req, 'userAgent', 'string'));
    return {};
  },
  async addScript(c, req) {
    return { scriptId: await c.addScript(field(req, 'script', 'string')) };
  },
  async navigate(c, req) {
    const navigationError = await c.navigate(field(req, 'url', 'string'));
    return navigationError ? { navigationError } : {};
  },
  async executeScript(c, req) {
    return { json: await c.executeScript(field(req, 'script', 'string')) };
  },
  async postMessage(c, req) {
    const document = req.document === undefined ? undefined : field(req, 'document', 'string');
    await c.postMessage(req.messageBytes || field(req, 'message', 'string'), document);
    return {};
  },
};

class Connection {
  // host: { token, executablePath, args, version(), acquireEnvironment(dir, extraArgs), releaseEnvironment(dir, env) }
  constructor(socket, host) {
    this.socket = socket;
    this.host = host;
    this.splitter = new LineSplitter();
    this.awaitingBytes = null; // { req, count }: a request whose message bytes are still coming
    this.greeted = false; // hello received (it may still be in progress)
    this.ready = false; // hello succeeded
    this.env = null;
    this.controllers = new Set();
    this.userDataDir = null;
    this.downloadFolder = null; // where the pages' downloads go; none: they are refused
    this.closed = false;
    this.quitting = false;
    this.connectionQueue = Promise.resolve();
    this.heldFrames = new Map(); // controller -> latest frame not yet written
    this.frameKey = null; // given in the hello reply: what a frame connection must bring
    this.frameChannel = null; // the connection the frames go on, once one is attached
    this.frameChannelOf = null; // on a frame connection: the connection whose frames it carries
    this.untakenOnChannel = new Map(); // controller -> its frame written there, not yet taken

    socket.setNoDelay(true);
    socket.on('data', (chunk) => this.onData(chunk));
    socket.on('error', () => {});
    socket.on('close', () => this.onClose());
  }

  send(obj) {
    if (this.closed || this.socket.destroyed || !this.socket.writable) return;
    this.socket.write(JSON.stringify(obj) + '\n');
  }

  // Frames go on the frame connection when one is attached, so that a large frame never
  // holds up the replies and messages behind it; else on this one.
  // Frames are only worth their latest: while the socket is backed up, a newer frame of a
  // controller replaces the one waiting, and the waiting ones go out when it drains.
  sendFrame(frame) {
    const channel = this.frameChannel && this.frameChannel.socket.writable ? this.frameChannel.socket : null;
    const socket = channel || this.socket;
    if (this.closed || socket.destroyed || !socket.writable) return;
    if (!socket.writableNeedDrain) {
      if (channel) this.untakenOnChannel.set(frame.controller, frame);
      const { parts, encoding } = frameLine(frame);
      socket.cork(); // one write of all the parts
      for (const part of parts) socket.write(part, encoding);
      socket.uncork();
      return;
    }
    if (this.heldFrames.size === 0) {
      socket.once('drain', () => {
        const held = [...this.heldFrames.values()];
        this.heldFrames.clear();
        for (const f of held) this.sendFrame(f);
      });
    }
    this.heldFrames.set(frame.controller, frame);
  }

  reply(id, result) {
    this.send({ id, ok: true, ...result });
  }

  fail(id, err) {
    const error = err instanceof RequestError ? err.message : errorText(err);
    this.send({ id: id === undefined ? null : id, ok: false, error });
  }

  // Sends what is queued and then closes, so the client reads the last reply.
  end() {
    if (this.closed) return;
    this.socket.end();
    this.stopReading();
  }

  stopReading() {
    this.socket.pause();
    this.socket.removeAllListeners('data');
  }

  onData(chunk) {
    this.splitter.push(chunk);
    for (;;) {
      if (this.socket.readableEnded || this.closed || !this.socket.listenerCount('data')) return;
      const waiting = this.awaitingBytes;
      let next;
      try {
        next = waiting ? this.splitter.nextBytes(waiting.count) : this.splitter.nextLine();
      } catch (err) {
        if (!(err instanceof LineTooLong)) throw err;
        this.fail(null, new RequestError(err.message));
        this.end();
        return;
      }
      if (next === null) return;
      if (waiting) {
        this.awaitingBytes = null;
        this.onMessageBytes(waiting.req, next);
      } else if (next.length > 0) {
        this.onLine(next);
      }
    }
  }

  onLine(line) {
    let req;
    try {
      req = parseRequest(line);
    } catch (err) {
      this.fail(null, new RequestError(err.message));
      if (!this.greeted) this.end();
      return;
    }
    if (req.bytes === undefined) {
      this.onRequest(req);
      return;
    }
    // Its message follows the line as raw bytes; the count must be one that can be read.
    const id = requestId(req);
    const count = req.bytes;
    if (!Number.isSafeInteger(count) || count < 0) {
      this.fail(id, new RequestError('field "bytes" must be a whole number, 0 or more'));
      if (!this.greeted) this.end();
      return;
    }
    if (count > this.splitter.maxBytes) {
      // As for a line over the limit: what follows cannot be read as lines any more.
      this.fail(id, new RequestError(`message longer than ${this.splitter.maxBytes} bytes`));
      this.end();
      return;
    }
    this.awaitingBytes = { req, count };
  }

  onMessageBytes(req, bytes) {
    const id = requestId(req);
    try {
      if (req.message !== undefined) throw new Error('a request with "bytes" has its message after the line, not in it');
      // Kept as bytes: a page's own socket takes them as they are.
      if (!isUtf8(bytes)) throw new Error('message is not valid UTF-8');
      req.messageBytes = bytes;
    } catch (err) {
      this.fail(id, new RequestError(err.message));
      if (!this.greeted) this.end();
      return;
    }
    this.onRequest(req);
  }

  onRequest(req) {
    const id = requestId(req);
    const op = req.op;
    if (this.frameChannelOf) {
      this.fail(id, new RequestError('a frame connection takes no requests'));
      this.end();
      this.socket.resume(); // read on to its end, so that it closes and the frames come back
      return;
    }
    if (!this.greeted && op === 'attachFrames') {
      this.greeted = true;
      this.attachFrames(id, req);
      return;
    }
    if (!this.greeted) {
      if (op !== 'hello') {
        this.fail(id, new RequestError('the first request must be hello'));
        this.end();
        return;
      }
      this.greeted = true;
      if (!tokenMatches(this.host.token, req.token)) {
        this.fail(id, new RequestError('wrong token'));
        this.end();
        return;
      }
      this.queueOnConnection(id, () => this.hello(req), (err) => {
        this.fail(id, err);
        this.end();
      });
      return;
    }
    if (this.quitting) return;
    if (typeof op !== 'string') {
      this.fail(id, new RequestError('field "op" must be a string'));
      return;
    }
    if (Object.prototype.hasOwnProperty.call(CONTROLLER_OPS, op)) {
      this.controllerRequest(id, op, req);
      return;
    }
    switch (op) {
      case 'frameAck':
        // Beside the controller's queue: a frame taken never waits for a navigation.
        this.frameAck(id, req);
        return;
      case 'answerDialog':
        // Beside the queue too: what is queued may be waiting for this very answer.
        this.answerDialog(id, req);
        return;
      case 'hello':
        this.fail(id, new RequestError('hello was already received'));
        return;
      case 'version':
        this.queueOnConnection(id, async () => ({ version: await this.version() }));
        return;
      case 'createController':
        this.queueOnConnection(id, () => this.createController());
        return;
      case 'quit':
        this.quitting = true;
        this.queueOnConnection(id, () => this.quit(id));
        return;
      default:
        this.fail(id, new RequestError(`unknown op: ${op}`));
    }
  }

  // This connection becomes the frame connection of the one whose hello gave the key.
  attachFrames(id, req) {
    const owner = tokenMatches(this.host.token, req.token) ? this.host.frameKeyOwner(req.key) : null;
    if (!owner || owner.closed || owner.frameChannel) {
      this.fail(id, new RequestError('wrong token or frame key'));
      this.end();
      return;
    }
    this.frameChannelOf = owner;
    owner.frameChannel = this;
    owner.frameKey = null; // one frame connection per connection
    this.reply(id, {});
  }

  // The frame connection has ended: frames go on this connection again. What it may have
  // lost untaken is written again here, else a still page would wait for it for good.
  detachFrames(channel) {
    if (this.frameChannel !== channel) return;
    this.frameChannel = null;
    const again = new Map([...this.untakenOnChannel, ...this.heldFrames]);
    this.untakenOnChannel.clear();
    this.heldFrames.clear();
    for (const f of again.values()) this.sendFrame(f);
  }

  // Requests that are not about one controller run one after another, hello first.
  queueOnConnection(id, fn, onError) {
    const run = this.connectionQueue.then(() => {
      if (this.closed) return undefined;
      return fn().then(
        (result) => {
          if (result) this.reply(id, result);
          return undefined;
        },
        (err) => (onError ? onError(err) : this.fail(id, err)),
      );
    });
    this.connectionQueue = run.catch(() => {});
  }

  frameAck(id, req) {
    const controller = this.ownController(req.controller);
    if (!controller) {
      this.fail(id, new RequestError(`unknown controller: ${JSON.stringify(req.controller)}`));
      return;
    }
    controller.frameTaken(req.frame);
    this.untakenOnChannel.delete(controller.id);
    this.reply(id, {});
  }

  answerDialog(id, req) {
    const controller = this.ownController(req.controller);
    if (!controller) {
      this.fail(id, new RequestError(`unknown controller: ${JSON.stringify(req.controller)}`));
      return;
    }
    let args;
    try {
      args = [
        field(req, 'dialog', 'integer'),
        field(req, 'accept', 'boolean'),
        optional(req, 'text', () => field(req, 'text', 'string'), undefined),
      ];
    } catch (err) {
      this.fail(id, err);
      return;
    }
    controller.dialogs.answer(...args).then(
      () => this.reply(id, {}),
      (err) => this.fail(id, err),
    );
  }

  ownController(controllerId) {
    const found = this.env && Number.isInteger(controllerId) ? this.env.controllers.get(controllerId) : null;
    // Only this connection's own pages: others sharing the browser are not reachable.
    return found && this.controllers.has(found) && !found.closeRequested ? found : null;
  }

  controllerRequest(id, op, req) {
    const controllerId = req.controller;
    const found = this.env && Number.isInteger(controllerId) ? this.env.controllers.get(controllerId) : null;
    // Only this connection's own pages: others sharing the browser are not reachable.
    const controller = found && this.controllers.has(found) ? found : null;
    if (!controller) {
      this.fail(id, new RequestError(`unknown controller: ${JSON.stringify(controllerId)}`));
      return;
    }
    // A page waiting on its dialog would hold the close up behind what waits for the page.
    if (op === 'closeController') controller.dialogs.dismissOpen();
    const run = () => {
      // A request queued behind closeController finds its controller gone.
      if (controller.closeRequested && op !== 'closeController') {
        throw new RequestError(`unknown controller: ${controllerId}`);
      }
      return CONTROLLER_OPS[op](controller, req);
    };
    (EVENT_OPS.has(op) ? controller.enqueueEvent(run) : controller.enqueue(run))
      .then(
        (result) => this.reply(id, result),
        (err) => this.fail(id, err),
      );
  }

  async version() {
    if (this.env) return this.env.version;
    return this.host.version();
  }

  async hello(req) {
    let extraArgs = [];
    if (req.args !== undefined && req.args !== null) {
      extraArgs = splitArgs(field(req, 'args', 'string'));
    }
    if (req.userDataDir === undefined || req.userDataDir === null) {
      // A connection without a user-data folder can only ask for the version.
      const version = await this.host.version();
      this.ready = true;
      return { version };
    }
    const dirText = field(req, 'userDataDir', 'string');
    if (dirText === '' || dirText.includes('\0')) throw new RequestError('userDataDir is not a usable path');
    const dir = path.resolve(dirText);
    if (req.downloadFolder !== undefined && req.downloadFolder !== null) {
      const folder = field(req, 'downloadFolder', 'string');
      if (!path.isAbsolute(folder) || folder.includes('\0')) throw new RequestError('downloadFolder is not an absolute path');
      this.downloadFolder = path.resolve(folder);
    }
    // Several environments of one client may share a folder; they share its browser.
    try {
      this.env = await this.host.acquireEnvironment(dir, extraArgs);
    } catch (err) {
      throw new Error(`browser could not be started: ${errorText(err)}`);
    }
    this.userDataDir = dir;
    if (this.closed) {
      // The client left while the browser was starting.
      await this.closeEnvironment();
      return null;
    }
    this.ready = true;
    this.frameKey = crypto.randomBytes(16).toString('hex');
    return { version: this.env.version, frameKey: this.frameKey };
  }

  async createController() {
    if (!this.env) throw new RequestError('no environment: hello came without userDataDir');
    const controller = await this.env.createController(
      (event) => (event.event === 'frame' ? this.sendFrame(event) : this.send(event)),
      (opened) => {
        if (this.closed || !this.env) opened.close().catch(() => {});
        else this.controllers.add(opened);
      },
      null,
      this.downloadFolder,
    );
    this.controllers.add(controller);
    return { controller: controller.id, source: controller.source(), userAgent: controller.userAgent };
  }

  async quit(id) {
    // Later requests are not read: the connection ends with this reply.
    this.stopReading();
    await this.closeEnvironment();
    this.reply(id, {});
    this.end();
    return null;
  }

  // Closes this connection's pages and lets go of the shared browser.
  async closeEnvironment() {
    const env = this.env;
    if (!env) return;
    this.env = null;
    const own = [...this.controllers];
    this.controllers.clear();
    await Promise.allSettled(own.map((c) => c.close()));
    await this.host.releaseEnvironment(this.userDataDir, env);
    this.userDataDir = null;
  }

  onClose() {
    if (this.closed) return;
    this.closed = true;
    if (this.awaitingBytes && !this.quitting) {
      const { req, count } = this.awaitingBytes;
      process.stderr.write(
        `host.js: the connection ended ${count - this.splitter.size} bytes short of the message of request ${JSON.stringify(req.id)}\n`,
      );
    }
    this.stopReading();
    if (this.frameChannelOf) this.frameChannelOf.detachFrames(this);
    if (this.frameChannel) this.frameChannel.socket.destroy();
    // Wait for a hello in progress to finish, then close whatever it started.
    this.connectionQueue.then(() => this.closeEnvironment()).finally(() => this.host.forget(this));
  }

  // Host shutdown: close the browser, then the socket.
  async shutdown() {
    this.closed = true;
    this.stopReading();
    await this.connectionQueue.catch(() => {});
    await this.closeEnvironment();
    this.socket.destroy();
  }
}

module.exports = { Connection, tokenMatches };
