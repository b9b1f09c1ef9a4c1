'use strict';
// The page side of window.chrome.webview. It runs in every frame of the controller's own
// process-local documents before the document's own scripts, right after the browser has
// installed the binding that carries messages to the host.
//
// Who posted a message is never the page's word: the browser names the execution context of
// each binding call, and the host attributes it from its own record of that context. The page
// sends only the message.

// Binding through which the page posts to the host. The shim takes it and removes the
// global, so page scripts see only window.chrome.webview.
const POST_BINDING = '__norvaneWebviewPost';

// What the binding carries: one tag character, then the message. Text that is not
// well-formed UTF-16 would not survive the binding's UTF-8: it crosses as hexadecimal code
// units.
const TAG_STRING = 's';
const TAG_UTF16 = 'u';
const TAG_JSON = 'j';

const { DISPATCHED, READY } = require('./channel');

// Registers the document's one-time channel key; the browser names the calling context.
const TAG_KEY = 'k';
// Through the binding, once the socket is bound: every message after it goes on the socket.
// The browser tells binding calls in order, so the host knows which came before the switch.
const TAG_SWITCHED = 'r';
// Through the binding: the document's socket could not be opened or bound, or closed.
const TAG_NO_CHANNEL = 'f';

// The shim of a host whose channel server listens on `port`. In the top document it opens the
// document's own socket: a fresh 128-bit key goes through the binding (the browser's word on
// who registered it), then as the socket's first frame; the host binds the socket to that
// document and says READY. The document then tells the switch through the binding, and from
// then on its messages and the client's replies go on the socket; until then, and whenever it
// has no socket, they go through the binding, the old way. Frames keep to the binding (the
// host drops their messages). Every built-in it calls after the page's scripts have started
// is captured first, so that a patched prototype never sees the socket, the key or a reply.
function shimSource(port) {
  return `(() => {
'use strict';
const post = globalThis[${JSON.stringify(POST_BINDING)}];
if (typeof post !== 'function') return;
delete globalThis[${JSON.stringify(POST_BINDING)}];
if (window.chrome && window.chrome.webview) return;
const stringify = JSON.stringify;
const apply = Reflect.apply;
const own = Object.getOwnPropertyDescriptor;
const blank = Object.create;
const Socket = WebSocket;
const Bytes = Uint8Array;
const Message = MessageEvent;
const send = Socket.prototype.send;
const setBinaryType = own(Socket.prototype, 'binaryType').set;
const listen = EventTarget.prototype.addEventListener;
const dispatch = EventTarget.prototype.dispatchEvent;
const dataOf = own(Message.prototype, 'data').get;
const persistedOf = own(PageTransitionEvent.prototype, 'persisted').get;
const random = Crypto.prototype.getRandomValues;
const randomSource = crypto;
const decoder = new TextDecoder();
const decode = TextDecoder.prototype.decode;
const isTop = globalThis.top === globalThis;
const place = location;
const hrefOf = own(place, 'href').get;
const HEX = '0123456789abcdef';
const webview = new EventTarget();
let socket = null; // the socket of this document, once bound
let current = null; // the socket last opened
function deliver(data) {
  const init = blank(null);
  init.data = data;
  apply(dispatch, webview, [new Message('message', init)]);
}
function open() {
  const bytes = new Bytes(16);
  apply(random, randomSource, [bytes]);
  let key = '';
  for (let i = 0; i < 16; ++i) key += HEX[bytes[i] >> 4] + HEX[bytes[i] & 15];
  post(${JSON.stringify(TAG_KEY)} + key);
  let s;
  try {
    s = new Socket('ws://127.0.0.1:${Number(port)}');
  } catch {
    post(${JSON.stringify(TAG_NO_CHANNEL)});
    return;
  }
  let bound = false;
  current = s;
  apply(setBinaryType, s, ['arraybuffer']);
  apply(listen, s, ['open', () => apply(send, s, [key])]);
  apply(listen, s, ['message', (event) => {
    const data = apply(dataOf, event, []);
    if (!bound) {
      if (data !== ${JSON.stringify(READY)}) return;
      bound = true;
      post(${JSON.stringify(TAG_SWITCHED)});
      socket = s;
      return;
    }
    deliver(typeof data === 'string' ? data : apply(decode, decoder, [data]));
    apply(send, s, [${JSON.stringify(DISPATCHED)}]);
  }]);
  apply(listen, s, ['close', () => {
    if (current !== s) return;
    socket = null;
    post(${JSON.stringify(TAG_NO_CHANNEL)});
  }]);
}
// On the socket a message goes with the document's address as it posts (the host checks its
// origin): the socket is not ordered with the history changes the browser tells the host.
function carry(payload) {
  if (socket === null) post(payload);
  else apply(send, socket, [apply(hrefOf, place, []) + '\\n' + payload]);
}
Object.defineProperty(webview, 'postMessage', {
  enumerable: true,
  value: function postMessage(message) {
    if (typeof message === 'string') {
      carry(message.isWellFormed()
        ? ${JSON.stringify(TAG_STRING)} + message
        : ${JSON.stringify(TAG_UTF16)} + Array.from({ length: message.length }, (_, i) => message.charCodeAt(i).toString(16).padStart(4, '0')).join(''));
    } else {
      const json = stringify(message);
      carry(${JSON.stringify(TAG_JSON)} + (json === undefined ? 'null' : json));
    }
  },
});
if (isTop) {
  // Restored from the back/forward cache: the host closed the socket when the document left.
  apply(listen, window, ['pageshow', (event) => {
    if (!apply(persistedOf, event, [])) return;
    socket = null;
    open();
  }]);
  open();
}
if (typeof window.chrome !== 'object' || window.chrome === null) {
  Object.defineProperty(window, 'chrome', { value: {}, writable: true, configurable: true, enumerable: true });
}
Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
})();
`;
}

// What hands `data`, a client's message, to the listeners of the document it runs in. It
// needs nothing of the host in the page: a document that replaced its webview only misleads
// itself.
// Strict, so that the page's listener finds no function of it on the stack.
const DISPATCH = `'use strict';
const w = window.chrome && window.chrome.webview;
if (w instanceof EventTarget) EventTarget.prototype.dispatchEvent.call(w, new MessageEvent('message', { data }));`;

// The expression that delivers a message at once.
function deliverExpression(message) {
  return `((data) => { ${DISPATCH} })(${JSON.stringify(message)})`;
}

// A large message crosses in pieces, each held by the browser as a remote object (never
// reachable by the page's scripts): one protocol message of a few MB costs the browser several
// times what the same text costs in pieces. Pieces may split a surrogate pair; joined, they
// are the message again.
const DELIVERY_PIECE_UNITS = 64 * 1024;

function deliveryPieces(message) {
  const pieces = [];
  for (let at = 0; at < message.length; at += DELIVERY_PIECE_UNITS) {
    pieces.push(`[${JSON.stringify(message.slice(at, at + DELIVERY_PIECE_UNITS))}]`);
  }
  return pieces;
}

// Called with the pieces' objects as its arguments, in order.
const DELIVER_PIECES_FUNCTION = `function () {
'use strict';
let data = '';
for (let i = 0; i < arguments.length; ++i) data += arguments[i][0];
${DISPATCH}
}`;

// The message event's fields for a binding payload, or null for one the shim never sends.
function messageFields(payload) {
  if (typeof payload !== 'string' || payload.length === 0) return null;
  const body = payload.slice(1);
  switch (payload[0]) {
    case TAG_STRING:
      return { string: body };
    case TAG_UTF16:
      return /^(?:[0-9a-f]{4})*$/.test(body) ? { stringUtf16: body } : null;
    case TAG_JSON:
      return { json: body };
    case TAG_KEY:
    case TAG_SWITCHED:
    case TAG_NO_CHANNEL:
      return null;
    default:
      return null;
  }
}

// What a binding payload says of the document's channel: { key } of a registration,
// { switched } once its messages go on the socket, { none } when it has no socket; or null
// for a message.
function channelNote(payload) {
  if (typeof payload !== 'string') return null;
  if (payload[0] === TAG_KEY) return { key: payload.slice(1) };
  if (payload === TAG_SWITCHED) return { switched: true };
  if (payload === TAG_NO_CHANNEL) return { none: true };
  return null;
}

module.exports = {
  POST_BINDING,
  channelNote,
  shimSource,
  DELIVERY_PIECE_UNITS,
  DELIVER_PIECES_FUNCTION,
  deliverExpression,
  deliveryPieces,
  messageFields,
};
