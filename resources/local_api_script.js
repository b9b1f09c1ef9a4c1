(function () {
  "use strict";

  // State of this document only; nothing but window.norvanelocalapi is visible to the page.
  let callIdCounter = 0;
  const promises = Object.create(null);

  // The request as the console shows it: a copy, without the secret fields of its call.
  const SECRET_FIELDS = Object.assign(Object.create(null), SECRET_FIELDS_FROM_CALL_TABLE);
  function loggedRequest(request) {
    const hidden = SECRET_FIELDS[request.function];
    if (hidden === undefined) return request;
    const args = Object.assign({}, request.args);
    for (let i = 0; i < hidden.length; i += 1) delete args[hidden[i]];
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
PAGE_METHODS_FROM_CALL_TABLE  };
})();
