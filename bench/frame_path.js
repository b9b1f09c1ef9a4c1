#!/usr/bin/env node
// Where a click's frame spends its time in Chromium alone (no host protocol, no client), and
// what the ways Chromium offers of making frames cost with an animation. For each variant
// (launch flags, screencast parameters, screenshots on demand), in one run so the figures
// compare:
//   - clicks at 1280x800, the variants taking turns: ms from the first input event sent to
//     the input's reply, the page's click handler, its next animation frame, the frame's
//     own timestamp (metadata.timestamp) and its arrival in Node (median/p95);
//   - an animated page with the screencast acknowledged ACK_DELAY_MS after each frame, as
//     a client that shows it (or at once): frames/s and the browser's CPU (all its
//     processes), then without a screencast (a hidden window).
// Also asks whether this Chromium can be driven frame by frame (HeadlessExperimental).
//
//   node bench/frame_path.js [clicks] [variant...]     (default 20 clicks, all variants)
//   node bench/frame_path.js trace [variant]            (one variant's clicks in Chromium's
//                                                        trace: where between input and frame
//                                                        the time goes; tracing slows it)
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require(path.join(__dirname, '..', 'browser-host', 'node_modules', 'playwright-core'));

const TRACE = process.argv[2] === 'trace';
const CLICKS = TRACE ? 10 : Number(process.argv[2] || 20);
const ONLY = process.argv.slice(3);
const TRACE_CATEGORIES = ['devtools', 'viz', 'cc', 'input', 'gpu', 'toplevel'];
const WIDTH = 1280;
const HEIGHT = 800;
const CHROMIUM = '/usr/bin/chromium';
const BASE_ARGS = ['--no-sandbox', '--no-first-run', '--disable-background-networking'];
const ACK_DELAY_MS = 15;
const ANIMATION_MS = 4000;
const CLOCK_TICKS = 100; // of /proc/<pid>/stat, on Linux

const CLICK_PAGE = `<!doctype html><html><head><style>
html, body { margin: 0; background: #fff; }
#b { position: absolute; left: 0; top: 0; width: 400px; height: 300px; border: 0; background: #f00; }
#b.c { background: #00f; }
</style></head><body><button id="b">click</button><script>
window.__marks = [];
document.getElementById('b').addEventListener('click', (e) => {
  const click = performance.timeOrigin + performance.now();
  e.target.classList.toggle('c');
  requestAnimationFrame(() => window.__marks.push({ click, raf: performance.timeOrigin + performance.now() }));
});
</script></body></html>`;

// A 400 px ring that turns once every 0.8 s.
const SPINNER_PAGE = `<!doctype html><style>
@keyframes turn { to { transform: rotate(360deg); } }
#ring { width: 400px; height: 400px; margin: 100px; border: 20px solid #08f; border-top-color: #f80;
        border-radius: 50%; animation: turn 0.8s linear infinite; }
</style><div id="ring"></div>`;

const SOFTWARE = ['--disable-gpu'];
const SWIFTSHADER = ['--use-angle=swiftshader'];
const SHOT = { format: 'jpeg', quality: 80, optimizeForSpeed: true, fromSurface: true };

// The host's path today first; each other differs from it in one thing.
const VARIANTS = {
  'screencast-q80': { screencast: { quality: 80 }, args: SOFTWARE },
  // Acknowledged when it comes, as if the host took every frame itself: no end-to-end flow
  // control. (A click on a still page has no frame in flight, so it differs only when animated.)
  'ack-at-once': { screencast: { quality: 80 }, args: SOFTWARE, ackAtOnce: true },
  'screencast-q50': { screencast: { quality: 50 }, args: SOFTWARE },
  'screencast-png': { screencast: { format: 'png' }, args: SOFTWARE },
  'screencast-half-size': { screencast: { quality: 80, scale: 0.5 }, args: SOFTWARE },
  'no-frame-rate-limit': { screencast: { quality: 80 }, args: [...SOFTWARE, '--disable-frame-rate-limit', '--disable-gpu-vsync'] },
  'all-stages-before-draw': { screencast: { quality: 80 }, args: [...SOFTWARE, '--run-all-compositor-stages-before-draw'] },
  'no-backgrounding': { screencast: { quality: 80 }, args: [...SOFTWARE, '--disable-renderer-backgrounding', '--disable-background-timer-throttling'] },
  'srgb-profile': { screencast: { quality: 80 }, args: [...SOFTWARE, '--force-color-profile=srgb'] },
  'in-process-gpu': { screencast: { quality: 80 }, args: [...SOFTWARE, '--in-process-gpu'] },
  'swiftshader': { screencast: { quality: 80 }, args: SWIFTSHADER },
  'screenshot': { screenshot: SHOT, args: SOFTWARE },
  'screenshot-viewport': { screenshot: { ...SHOT, captureBeyondViewport: false }, args: SOFTWARE },
};

const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function quantile(xs, q) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * q))];
}

// CPU seconds of a process and all its descendants so far.
function treeCpuSeconds(root) {
  const children = new Map();
  const cpu = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const parent = Number(fields[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
    cpu.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS);
  }
  let sum = 0;
  for (const stack = [root]; stack.length;) {
    const pid = stack.pop();
    sum += cpu.get(pid) || 0;
    stack.push(...(children.get(pid) || []));
  }
  return sum;
}

function childPids() {
  const pids = new Set();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === process.pid) pids.add(Number(entry));
    } catch {}
  }
  return pids;
}

// Opens a variant's browser with one 1280x800 page of `html`; the browser's pid is the child
// of this process that appeared with it.
async function open(v, html) {
  const before = childPids();
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...BASE_ARGS, ...v.args] });
  const pid = [...childPids()].find((p) => !before.has(p));
  const context = await browser.newContext({ viewport: null });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setDeviceMetricsOverride', { width: WIDTH, height: HEIGHT, deviceScaleFactor: 1, mobile: false });
  await page.setContent(html);
  const state = { browser, pid, page, cdp, frames: 0, waiting: null, ackDelay: 0 };
  if (v.screencast) {
    cdp.on('Page.screencastFrame', ({ data, metadata, sessionId }) => {
      const got = now();
      state.frames++;
      const ack = () => cdp.send('Page.screencastFrameAck', { sessionId }).catch(() => {});
      if (state.ackDelay) setTimeout(ack, state.ackDelay);
      else ack();
      if (state.waiting) state.waiting({ got, capture: metadata.timestamp * 1000, bytes: data.length });
    });
    await startScreencast(v, cdp);
    await sleep(500);
  }
  return state;
}

function startScreencast(v, cdp) {
  const scale = v.screencast.scale || 1;
  return cdp.send('Page.startScreencast', {
    format: v.screencast.format || 'jpeg',
    quality: v.screencast.quality,
    maxWidth: WIDTH * scale,
    maxHeight: HEIGHT * scale,
    everyNthFrame: 1,
  });
}

// One click as the host sends it (move, press, release, without waiting for the replies),
// timed until its frame is in Node.
async function measureClick(v, state) {
  const { cdp, page } = state;
  const frame = v.screencast ? new Promise((r) => { state.waiting = r; }) : null;
  const sent = now();
  const replies = ['mouseMoved', 'mousePressed', 'mouseReleased'].map((type) =>
    cdp.send('Input.dispatchMouseEvent', {
      type, x: 120, y: 80, button: type === 'mouseMoved' ? 'none' : 'left', clickCount: type === 'mouseMoved' ? 0 : 1,
    }));
  const replied = await Promise.all(replies).then(now);
  let got;
  if (frame) {
    got = await frame;
    state.waiting = null;
  } else {
    const shot = await cdp.send('Page.captureScreenshot', v.screenshot);
    got = { got: now(), capture: NaN, bytes: shot.data.length };
  }
  await sleep(50);
  const m = (await page.evaluate(() => window.__marks.splice(0)))[0] || {};
  return { reply: replied - sent, click: m.click - sent, raf: m.raf - sent, stamp: got.capture - sent, arrival: got.got - sent, kib: (got.bytes * 0.75) / 1024 };
}

function clickRow(name, rows) {
  const cell = (k) => {
    const xs = rows.map((r) => r[k]).filter(Number.isFinite);
    return xs.length ? `${quantile(xs, 0.5).toFixed(1)}/${quantile(xs, 0.95).toFixed(1)}` : '-';
  };
  const kib = quantile(rows.map((r) => r.kib), 0.5).toFixed(0);
  console.log(`${name.padEnd(24)}${['reply', 'click', 'raf', 'stamp', 'arrival'].map((k) => cell(k).padStart(13)).join('')}${kib.padStart(6)}`);
}

async function clicks(names) {
  console.log(`\nclick at ${WIDTH}x${HEIGHT}: ms from the first input event sent, median/p95 of ${CLICKS}, variants taking turns`);
  console.log(`${'variant'.padEnd(24)}${['reply', 'click', 'raf', 'stamp', 'arrival'].map((k) => k.padStart(13)).join('')}${'KiB'.padStart(6)}`);
  const opened = [];
  try {
    for (const name of names) opened.push({ name, v: VARIANTS[name], state: await open(VARIANTS[name], CLICK_PAGE), rows: [] });
    for (let i = 0; i <= CLICKS; i++)
      for (const o of opened) {
        await sleep(150);
        const row = await measureClick(o.v, o.state);
        if (i > 0) o.rows.push(row); // the first click warms the page up
      }
    for (const o of opened) clickRow(o.name, o.rows);
  } finally {
    await Promise.all(opened.map((o) => o.state.browser.close()));
  }
}

// Each variant alone, so its CPU is its own.
async function animation(names) {
  console.log(`\nanimated page at ${WIDTH}x${HEIGHT}, each frame acknowledged ${ACK_DELAY_MS} ms after it came, ${ANIMATION_MS} ms each`);
  console.log(`${'variant'.padEnd(24)}${'frames/s'.padStart(10)}${'CPU %'.padStart(8)}${'hidden CPU %'.padStart(14)}`);
  for (const name of names) {
    const v = VARIANTS[name];
    if (!v.screencast) continue;
    const state = await open(v, SPINNER_PAGE);
    try {
      state.ackDelay = v.ackAtOnce ? 0 : ACK_DELAY_MS;
      await sleep(1000);
      const cpu0 = treeCpuSeconds(state.pid);
      const frames0 = state.frames;
      await sleep(ANIMATION_MS);
      const fps = ((state.frames - frames0) * 1000) / ANIMATION_MS;
      const cpu = ((treeCpuSeconds(state.pid) - cpu0) * 100000) / ANIMATION_MS;
      await state.cdp.send('Page.stopScreencast');
      await sleep(500);
      const hidden0 = treeCpuSeconds(state.pid);
      await sleep(ANIMATION_MS);
      const hidden = ((treeCpuSeconds(state.pid) - hidden0) * 100000) / ANIMATION_MS;
      console.log(`${name.padEnd(24)}${fps.toFixed(1).padStart(10)}${cpu.toFixed(0).padStart(8)}${hidden.toFixed(0).padStart(14)}`);
    } finally {
      await state.browser.close();
    }
  }
}

// HeadlessExperimental.beginFrame needs a target made with begin-frame control.
async function probeBeginFrame() {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'frame-path-'));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: CHROMIUM, headless: true, viewport: null, args: [...BASE_ARGS, ...SOFTWARE, '--enable-begin-frame-control'],
  });
  try {
    const made = context.waitForEvent('page');
    await (await context.browser().newBrowserCDPSession()).send('Target.createTarget', { url: 'about:blank', enableBeginFrameControl: true });
    const cdp = await context.newCDPSession(await made);
    await cdp.send('HeadlessExperimental.beginFrame', { screenshot: { format: 'jpeg', quality: 80 } });
    return 'supported';
  } catch (err) {
    return `not supported (${String(err.message).split('\n')[0]})`;
  } finally {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The trace's events of one click, as ms after the browser forwarded its first event: the
// renderer's next main frame, the display's draw and swap of it (with the screencast's copy),
// and the frame's JPEG encoding.
function phasesOfClick(events, from, to) {
  const first = (name, after, pred = () => true) => events.find((e) => e.name === name && e.ts >= after && e.ts < to && pred(e));
  const input = first('RenderWidgetHostImpl::ForwardMouseEvent', from);
  if (!input) return null;
  const lastInput = events.filter((e) => e.name === 'RenderWidgetHostImpl::ForwardMouseEvent' && e.ts >= from && e.ts < input.ts + 20000).pop();
  const mainFrame = first('ProxyMain::BeginMainFrame', lastInput.ts, (e) => e.ph === 'X');
  const draw = mainFrame && first('Display::DrawAndSwap', mainFrame.ts, (e) => e.ph === 'X');
  const encode = draw && first('EncodeBitmapAsJpeg', draw.ts, (e) => e.ph === 'X');
  if (!encode) return null;
  const at = (e, end = false) => (e.ts + (end ? e.dur : 0) - input.ts) / 1000;
  return { 'main frame': at(mainFrame), 'draw start': at(draw), 'draw end': at(draw, true), 'encode start': at(encode), 'encode end': at(encode, true) };
}

async function trace(name) {
  const v = VARIANTS[name];
  const state = await open(v, CLICK_PAGE);
  try {
    const browserCdp = await state.browser.newBrowserCDPSession();
    const events = [];
    browserCdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
    const complete = new Promise((r) => browserCdp.once('Tracing.tracingComplete', r));
    await browserCdp.send('Tracing.start', { traceConfig: { includedCategories: TRACE_CATEGORIES }, transferMode: 'ReportEvents' });
    const arrivals = [];
    for (let i = 0; i <= CLICKS; i++) {
      await sleep(300);
      const row = await measureClick(v, state);
      if (i > 0) arrivals.push(row.arrival);
    }
    await browserCdp.send('Tracing.end');
    await complete;
    events.sort((a, b) => a.ts - b.ts);
    // A click's events begin after 300 ms of quiet.
    const forwards = events.filter((e) => e.name === 'RenderWidgetHostImpl::ForwardMouseEvent');
    const starts = forwards.filter((e, i) => i === 0 || e.ts - forwards[i - 1].ts > 200000).map((e) => e.ts);
    const rows = starts.slice(1).map((t, i) => phasesOfClick(events, t, starts[i + 2] ?? Infinity)).filter(Boolean);
    console.log(`${name}, ${rows.length} clicks traced: ms after the browser forwarded the input, median (p95)`);
    for (const k of Object.keys(rows[0] || {}))
      console.log(`  ${k.padEnd(14)}${quantile(rows.map((r) => r[k]), 0.5).toFixed(1).padStart(8)} (${quantile(rows.map((r) => r[k]), 0.95).toFixed(1)})`);
    console.log(`  ${'in Node'.padEnd(14)}${quantile(arrivals, 0.5).toFixed(1).padStart(8)} (${quantile(arrivals, 0.95).toFixed(1)}) after it was sent`);
  } finally {
    await state.browser.close();
  }
}

(async () => {
  if (TRACE) return trace(ONLY[0] || 'screencast-q80');
  const names = Object.keys(VARIANTS).filter((n) => !ONLY.length || ONLY.includes(n));
  const unknown = ONLY.filter((n) => !VARIANTS[n]);
  if (unknown.length) throw new Error(`unknown variant: ${unknown.join(', ')}; known: ${Object.keys(VARIANTS).join(', ')}`);
  console.log(`HeadlessExperimental.beginFrame: ${await probeBeginFrame()}`);
  await clicks(names);
  await animation(names);
})().catch((err) => {
  process.stderr.write(`${err.stack || err}\n`);
  process.exit(1);
});
