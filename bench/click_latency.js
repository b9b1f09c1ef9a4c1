#!/usr/bin/env node
// Click to changed frame in the browser host alone: this Node client sends the test page's
// button a press and a release, as the layer does, and times until the host delivers the
// next frame (the page changes only through the click). The reference for
// bench_click_latency, which times the same click until the window shows it.
//
//   node bench/click_latency.js [count]     (default 30 clicks)
'use strict';

const path = require('node:path');
const { h, runBench } = require(path.join(__dirname, 'lib', 'host_bench'));

const COUNT = Number(process.argv[2] || 30);
const WIDTH = 1280;
const HEIGHT = 800;
const BUTTON = { x: 120, y: 80 };
const LIMIT_MS = 120000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main({ host, service }) {
  const { client, controller } = await h.openController(host);
  const isFrame = (e) => e.event === 'frame' && e.controller === controller;
  let from = client.events.length;
  await client.ok('setBounds', { controller, x: 0, y: 0, width: WIDTH, height: HEIGHT });
  await client.ok('navigate', { controller, url: service.url('localhost', '/paint-test.html') });
  await client.waitEvent((e) => e.string === 'loaded', { from });
  await client.waitEvent(isFrame, { from });

  const samples = [];
  for (let i = 0; i < COUNT; i++) {
    await sleep(300);
    from = client.events.length;
    const t0 = performance.now();
    // Sent without waiting for the replies, as the layer sends input.
    for (const type of ['move', 'down', 'up'])
      client.send({ id: client.nextId++, op: 'mouse', controller, type, ...BUTTON,
                    button: type === 'move' ? 'none' : 'left', clickCount: type === 'move' ? 0 : 1, modifiers: 0 });
    await client.waitEvent(isFrame, { from });
    samples.push(performance.now() - t0);
  }
  await client.ok('quit');
  samples.sort((a, b) => a - b);
  const mean = samples.reduce((s, v) => s + v, 0) / samples.length;
  console.log(`clicks ${samples.length}`);
  console.log(`median ms ${samples[Math.floor(samples.length / 2)].toFixed(1)}`);
  console.log(`p95 ms ${samples[Math.min(samples.length - 1, Math.floor(samples.length * 0.95))].toFixed(1)}`);
  console.log(`mean ms ${mean.toFixed(1)}`);
}

runBench(LIMIT_MS, main);
