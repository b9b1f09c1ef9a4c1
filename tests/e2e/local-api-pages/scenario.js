'use strict';
// Shared by the scenario pages: they run by themselves in the client's windows and tell the
// test service what they saw, one request per step:
//   /report/<scenario>/<step>/<encodeURIComponent(JSON of the result)>
// The test chooses the scenario and gives signals through tables of the client's own
// database (e2e_scenario, e2e_signal), which only a page on the service's host can read.

const api = window.norvanelocalapi;

function report(scenario, step, result) {
  const text = encodeURIComponent(JSON.stringify(result === undefined ? null : result));
  return fetch('/report/' + scenario + '/' + step + '/' + text).catch(() => {});
}

// A call's outcome as data: {result}, {error} or {pending: true} when it has not settled in time.
function outcome(promise, ms = 60000) {
  return Promise.race([
    promise.then((result) => ({ result: result === undefined ? null : result }), (error) => ({ error: String(error) })),
    new Promise((resolve) => setTimeout(() => resolve({ pending: true }), ms)),
  ]);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function scenarioName() {
  const rows = await api.execDbQueryAsync('SELECT name FROM e2e_scenario');
  return rows.length ? rows[0][0] : '';
}

// Waits until the test has inserted the signal. A poll that finds the database busy (the
// test writing) only tries again.
async function waitSignal(name) {
  for (;;) {
    try {
      const rows = await api.execDbQueryAsync('SELECT 1 FROM e2e_signal WHERE name = ?1', name);
      if (rows.length) return;
    } catch (e) {}
    await sleep(100);
  }
}

// A raw request text posted without the page object; the reply is awaited by its call number.
function wireCall(request, callId, ms = 60000) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ pending: true }), ms);
    const listener = (event) => {
      let answer;
      try { answer = JSON.parse(event.data); } catch (e) { return; }
      if (answer.callId !== callId) return;
      clearTimeout(timer);
      window.chrome.webview.removeEventListener('message', listener);
      resolve(answer);
    };
    window.chrome.webview.addEventListener('message', listener);
    window.chrome.webview.postMessage(JSON.stringify(Object.assign({}, request, { callId })));
  });
}

// Runs while the client holds its UI thread, so that a page has navigated elsewhere before
// the answer is ready; the row it writes shows that it ran.
function slowInsertSql(entry) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 6000000) " +
    "INSERT INTO e2e_log(entry) SELECT '" + entry + "' FROM (SELECT count(*) FROM c) RETURNING entry";
}
