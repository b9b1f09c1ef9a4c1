'use strict';
// The page side of window.chrome.webview. It runs in every frame of every document before
// the document's own scripts, right after the binding that carries messages to the host
// has been installed.

// Binding through which the page posts to the host. The shim takes it and removes the
// global, so page scripts see only window.chrome.webview.
const POST_BINDING = '__norvaneWebviewPost';
// Function through which the host hands a client's message to the document's listeners.
const DELIVER_FUNCTION = '__norvaneWebviewDeliver';

const SHIM_SOURCE = `(() => {
const post = globalThis[${JSON.stringify(POST_BINDING)}];
if (typeof post === 'function' && !(window.chrome && window.chrome.webview)) {
  delete globalThis[${JSON.stringify(POST_BINDING)}];
  // location.href cannot be redefined by the page, so reading it at posting time names
  // the document that really posted, even when it is about to be replaced.
  const location = window.location;
  const stringify = JSON.stringify;
  const webview = new EventTarget();
  Object.defineProperty(webview, 'postMessage', {
    enumerable: true,
    value: function postMessage(message) {
      const source = location.href;
      let payload;
      if (typeof message === 'string') {
        // Text that is not well-formed UTF-16 would not survive the JSON of the binding:
        // it crosses as hexadecimal code units.
        payload = message.isWellFormed()
          ? { source, string: message }
          : { source, stringUtf16: Array.from({ length: message.length }, (_, i) => message.charCodeAt(i).toString(16).padStart(4, '0')).join('') };
      } else {
        const json = stringify(message);
        payload = { source, json: json === undefined ? 'null' : json };
      }
      post(payload).catch(() => {});
    },
  });
  if (typeof window.chrome !== 'object' || window.chrome === null) {
    Object.defineProperty(window, 'chrome', { value: {}, writable: true, configurable: true, enumerable: true });
  }
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
  Object.defineProperty(globalThis, ${JSON.stringify(DELIVER_FUNCTION)}, {
    value: (data) => { webview.dispatchEvent(new MessageEvent('message', { data })); },
  });
}
})();
`;

module.exports = { POST_BINDING, DELIVER_FUNCTION, SHIM_SOURCE };
