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

const SHIM_SOURCE = `(() => {
const post = globalThis[${JSON.stringify(POST_BINDING)}];
if (typeof post !== 'function') return;
delete globalThis[${JSON.stringify(POST_BINDING)}];
if (window.chrome && window.chrome.webview) return;
const stringify = JSON.stringify;
const webview = new EventTarget();
Object.defineProperty(webview, 'postMessage', {
  enumerable: true,
  value: function postMessage(message) {
    if (typeof message === 'string') {
      post(message.isWellFormed()
        ? ${JSON.stringify(TAG_STRING)} + message
        : ${JSON.stringify(TAG_UTF16)} + Array.from({ length: message.length }, (_, i) => message.charCodeAt(i).toString(16).padStart(4, '0')).join(''));
    } else {
      const json = stringify(message);
      post(${JSON.stringify(TAG_JSON)} + (json === undefined ? 'null' : json));
    }
  },
});
if (typeof window.chrome !== 'object' || window.chrome === null) {
  Object.defineProperty(window, 'chrome', { value: {}, writable: true, configurable: true, enumerable: true });
}
Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
})();
`;

// What hands `data`, a client's message, to the listeners of the document it runs in. It
// needs nothing of the host in the page: a document that replaced its webview only misleads
// itself.
const DISPATCH = `const w = window.chrome && window.chrome.webview;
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
    default:
      return null;
  }
}

module.exports = {
  POST_BINDING,
  SHIM_SOURCE,
  DELIVERY_PIECE_UNITS,
  DELIVER_PIECES_FUNCTION,
  deliverExpression,
  deliveryPieces,
  messageFields,
};
