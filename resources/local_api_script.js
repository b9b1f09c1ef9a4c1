(function () {
  "use strict";

  // State of this document only; nothing but window.norvanelocalapi is visible to the page.
  let callIdCounter = 0;
  const promises = Object.create(null);

  // The request as the console shows it: a copy, without the secret value or clipboard text.
  function loggedRequest(request) {
    const hidden =
      request.function === "setEncryptedValue" ? "value" :
      request.function === "setClipboardString" ? "data" : null;
    if (hidden === null) return request;
    const args = Object.assign({}, request.args);
    delete args[hidden];
    return { function: request.function, args: args, callId: request.callId };
  }

  function dispatchEvent(request) {
    return new Promise(function (resolve, reject) {
      const callId = callIdCounter;
      callIdCounter += 1;
      request.callId = callId;
      console.log("norvanelocalapi_async dispatchEvent: " + JSON.stringify(loggedRequest(request)));
      window.chrome.webview.postMessage(JSON.stringify(request));
      promises[callId] = { resolve: resolve, reject: reject };
    });
  }

  // Replies may come in any order; the call number alone says which promise they settle.
  window.chrome.webview.addEventListener("message", function (event) {
    const answer = JSON.parse(event.data);
    const entry = promises[answer.callId];
    if (!entry) return;
    if (answer.error) {
      entry.reject(answer.error);
    } else {
      entry.resolve(answer.result);
    }
    delete promises[answer.callId];
  });

  window.norvanelocalapi = {
    execDbQueryAsync: function (sql, ...params) {
      return dispatchEvent({ function: "execDbQuery", args: { sql: sql, params: params } });
    },
    version: function () {
      return "VERION_TO_REPLACE_HERE";
    },
    setOverlayOpen: function (open) {
      return dispatchEvent({ function: "setOverlayOpen", args: { open: open } });
    },
    setClipboardString: function (data) {
      return dispatchEvent({ function: "setClipboardString", args: { data: data } });
    },
    beginOverlayWindowDrag: function () {
      return dispatchEvent({ function: "beginOverlayWindowDrag", args: {} });
    },
    setOverlayMinimized: function (minimized) {
      return dispatchEvent({ function: "setOverlayMinimized", args: { minimized: minimized } });
    },
    openConfiguration: function (configuration) {
      return dispatchEvent({ function: "openConfiguration", args: { configuration: configuration } });
    },
    startFlashing: function () {
      return dispatchEvent({ function: "startFlashing", args: {} });
    },
    stopFlashing: function () {
      return dispatchEvent({ function: "stopFlashing", args: {} });
    },
    setEncryptedValue: function (key, value) {
      return dispatchEvent({ function: "setEncryptedValue", args: { key: key, value: value } });
    },
    getEncryptedValue: function (key) {
      return dispatchEvent({ function: "getEncryptedValue", args: { key: key } });
    },
    keepalive: function () {
      return dispatchEvent({ function: "keepalive", args: {} });
    }
  };
})();
