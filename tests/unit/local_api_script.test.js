// The page script in a fresh document with a recording stand-in for window.chrome.webview.
"use strict";

const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const vm = require("node:vm");

// The script as the client builds it (tests/tools/write_local_api_script writes it out).
if (!process.env.NORVANE_LOCAL_API_SCRIPT) throw new Error("NORVANE_LOCAL_API_SCRIPT names no script file");
const SCRIPT = fs.readFileSync(process.env.NORVANE_LOCAL_API_SCRIPT, "utf8");

// A document: `window` is the global object, as in a browser.
function newDocument({ webview = true, script = SCRIPT } = {}) {
  const doc = { posted: [], logged: [], listener: null, apiSetBeforeListener: null };
  const window = { console: { log: (...parts) => doc.logged.push(parts.join(" ")) } };
  window.window = window;
  if (webview) {
    window.chrome = {
      webview: {
        postMessage: (text) => doc.posted.push(text),
        addEventListener: (type, listener) => {
          assert.strictEqual(type, "message");
          doc.apiSetBeforeListener = "norvanelocalapi" in window;
          doc.listener = listener;
        },
      },
    };
  }
  vm.createContext(window);
  doc.window = window;
  try {
    vm.runInContext(script, window);
  } catch (error) {
    doc.error = error;
  }
  doc.api = window.norvanelocalapi;
  doc.reply = (text) => doc.listener({ data: text });
  return doc;
}

// Records how a promise settles, for checks after the pending jobs have run.
function watch(promise) {
  const state = { status: "pending" };
  promise.then((value) => Object.assign(state, { status: "resolved", value }),
               (reason) => Object.assign(state, { status: "rejected", reason }));
  return state;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test("the first call of a document posts exactly its compact request with number 0, the next gets 1", () => {
  const doc = newDocument();
  doc.api.setOverlayOpen(true);
  doc.api.keepalive();
  assert.deepStrictEqual(doc.posted, [
    '{"function":"setOverlayOpen","args":{"open":true},"callId":0}',
    '{"function":"keepalive","args":{},"callId":1}',
  ]);
});

test("the page object has the twelve methods in order, each posting its wire name and arguments", () => {
  const doc = newDocument();
  assert.deepStrictEqual(Object.keys(doc.api), [
    "execDbQueryAsync", "version", "setOverlayOpen", "setClipboardString", "beginOverlayWindowDrag",
    "setOverlayMinimized", "openConfiguration", "startFlashing", "stopFlashing", "setEncryptedValue",
    "getEncryptedValue", "keepalive",
  ]);
  doc.api.execDbQueryAsync("SELECT ?", "a");
  doc.api.setOverlayOpen(false);
  doc.api.setClipboardString("clip");
  doc.api.beginOverlayWindowDrag();
  doc.api.setOverlayMinimized(true);
  doc.api.openConfiguration("conf");
  doc.api.startFlashing();
  doc.api.stopFlashing();
  doc.api.setEncryptedValue("k", "v");
  doc.api.getEncryptedValue("k");
  doc.api.keepalive();
  assert.deepStrictEqual(doc.posted, [
    '{"function":"execDbQuery","args":{"sql":"SELECT ?","params":["a"]},"callId":0}',
    '{"function":"setOverlayOpen","args":{"open":false},"callId":1}',
    '{"function":"setClipboardString","args":{"data":"clip"},"callId":2}',
    '{"function":"beginOverlayWindowDrag","args":{},"callId":3}',
    '{"function":"setOverlayMinimized","args":{"minimized":true},"callId":4}',
    '{"function":"openConfiguration","args":{"configuration":"conf"},"callId":5}',
    '{"function":"startFlashing","args":{},"callId":6}',
    '{"function":"stopFlashing","args":{},"callId":7}',
    '{"function":"setEncryptedValue","args":{"key":"k","value":"v"},"callId":8}',
    '{"function":"getEncryptedValue","args":{"key":"k"},"callId":9}',
    '{"function":"keepalive","args":{},"callId":10}',
  ]);
});

test("execDbQueryAsync always posts params: empty for the SQL alone, else the further arguments in order", () => {
  const doc = newDocument();
  doc.api.execDbQueryAsync("SELECT 1");
  doc.api.execDbQueryAsync("SELECT ?, ?, ?", "a", 2, undefined);
  assert.deepStrictEqual(doc.posted, [
    '{"function":"execDbQuery","args":{"sql":"SELECT 1","params":[]},"callId":0}',
    '{"function":"execDbQuery","args":{"sql":"SELECT ?, ?, ?","params":["a",2,null]},"callId":1}',
  ]);
});

test("arguments are passed on untested: a missing one leaves its member out", () => {
  const doc = newDocument();
  doc.api.setOverlayOpen();
  assert.deepStrictEqual(doc.posted, ['{"function":"setOverlayOpen","args":{},"callId":0}']);
});

test("version answers at once, posts nothing and takes no call number", () => {
  const doc = newDocument();
  assert.strictEqual(doc.api.version(), "VERION_TO_REPLACE_HERE");
  doc.api.keepalive();
  assert.deepStrictEqual(doc.posted, ['{"function":"keepalive","args":{},"callId":0}']);

  const injected = newDocument({ script: SCRIPT.split("VERION_TO_REPLACE_HERE").join("1.2.3 (Windows)") });
  assert.strictEqual(injected.api.version(), "1.2.3 (Windows)");
  assert.strictEqual(SCRIPT.split("VERION_TO_REPLACE_HERE").length, 2, "the placeholder is in the script once");
});

test("the console line shows the request, without the encrypted value or the clipboard text", () => {
  const doc = newDocument();
  doc.api.setEncryptedValue("token", "secret-value");
  doc.api.setClipboardString("secret-clip");
  doc.api.getEncryptedValue("token");
  assert.deepStrictEqual(doc.logged, [
    'norvanelocalapi_async dispatchEvent: {"function":"setEncryptedValue","args":{"key":"token"},"callId":0}',
    'norvanelocalapi_async dispatchEvent: {"function":"setClipboardString","args":{},"callId":1}',
    'norvanelocalapi_async dispatchEvent: {"function":"getEncryptedValue","args":{"key":"token"},"callId":2}',
  ]);
  // The request that is posted is whole.
  assert.deepStrictEqual(doc.posted.slice(0, 2), [
    '{"function":"setEncryptedValue","args":{"key":"token","value":"secret-value"},"callId":0}',
    '{"function":"setClipboardString","args":{"data":"secret-clip"},"callId":1}',
  ]);
});

test("replies settle the promise of their call number, in any order, and only once", async () => {
  const doc = newDocument();
  const first = watch(doc.api.execDbQueryAsync("SELECT 1"));
  const second = watch(doc.api.getEncryptedValue("k"));
  const third = watch(doc.api.keepalive());

  doc.reply('{"callId":1,"result":"stored"}');
  doc.reply('{"callId":0,"result":[["1","a"]]}');
  doc.reply('{"callId":1,"result":"again"}');
  doc.reply('{"callId":99,"result":null}');
  await settle();

  assert.strictEqual(first.status, "resolved");
  assert.strictEqual(JSON.stringify(first.value), '[["1","a"]]');
  assert.deepStrictEqual(second, { status: "resolved", value: "stored" });
  assert.strictEqual(third.status, "pending");

  doc.reply('{"callId":2,"result":null}');
  await settle();
  assert.deepStrictEqual(third, { status: "resolved", value: null });
});

test("an error text rejects; an empty one resolves with undefined", async () => {
  const doc = newDocument();
  const failed = watch(doc.api.setEncryptedValue("", "v"));
  const emptyError = watch(doc.api.keepalive());
  const noResult = watch(doc.api.keepalive());
  doc.reply('{"callId":0,"error":"Key cannot be empty"}');
  doc.reply('{"callId":1,"error":""}');
  doc.reply('{"callId":2}');
  await settle();
  assert.deepStrictEqual(failed, { status: "rejected", reason: "Key cannot be empty" });
  assert.deepStrictEqual(emptyError, { status: "resolved", value: undefined });
  assert.deepStrictEqual(noResult, { status: "resolved", value: undefined });
});

test("a reply that is not JSON fails in the listener and settles nothing", async () => {
  const doc = newDocument();
  const call = watch(doc.api.keepalive());
  assert.throws(() => doc.reply("{callId:0"), { name: "SyntaxError" });
  await settle();
  assert.strictEqual(call.status, "pending");
  doc.reply('{"callId":0,"result":null}');
  await settle();
  assert.strictEqual(call.status, "resolved");
});

test("each document starts again at number 0", () => {
  const first = newDocument();
  first.api.keepalive();
  first.api.keepalive();
  const second = newDocument();
  second.api.keepalive();
  assert.deepStrictEqual(second.posted, ['{"function":"keepalive","args":{},"callId":0}']);
});

test("the listener is added before the page object is set; only the page object becomes visible", () => {
  const doc = newDocument();
  assert.strictEqual(doc.apiSetBeforeListener, false);
  assert.deepStrictEqual(Object.keys(doc.window).sort(), ["chrome", "console", "norvanelocalapi", "window"]);
});

test("a document without chrome.webview gets no page object", () => {
  for (const doc of [newDocument({ webview: false }),
                     newDocument({ script: "window.chrome = {};\n" + SCRIPT })]) {
    assert.strictEqual(doc.error?.name, "TypeError", "the script stops at the listener");
    assert.strictEqual(doc.api, undefined);
    assert.ok(!("norvanelocalapi" in doc.window));
  }
});
