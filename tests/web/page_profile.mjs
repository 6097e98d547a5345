// Where VELDRA's time goes in the page: Chromium's sampling profiler (through the DevTools
// protocol) over a `--fast` run with the oscilloscope, each function's own time per audio second:
//   node page_profile.mjs --site DIR [--seconds 60] [--top 40] [--callers NAME]
// --callers also lists the callers of the functions whose names contain NAME. Function names
// need a wasm linked with --profiling-funcs:
//   cmake --preset web -B DIR -DCMAKE_EXE_LINKER_FLAGS=--profiling-funcs && cmake --build DIR --target site
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { option, serve } from './serve.mjs';
const site = path.resolve(option('site', 'build-web/site'));
const seconds = Number(option('seconds', '60'));
const server = await serve([['/', site]]);
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await puppeteer.launch({ executablePath: process.env.KIRVEL_BROWSER || '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--mute-audio'] });
const page = await browser.newPage();
const cdp = await page.target().createCDPSession();
await cdp.send('Profiler.enable');
await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
const keys = `1s:space ${seconds}s:esc ${seconds + 0.01}s:esc`;
const q = new URLSearchParams({ autostart: '1', trace: '0', program: 'veldra', fast: '1', audio: 'none', keys });
await cdp.send('Profiler.start');
await page.goto(`${base}/?${q}`);
await page.waitForFunction(() => window.kirvel && window.kirvel.state === 'done', { timeout: 300000, polling: 100 });
const { profile } = await cdp.send('Profiler.stop');
const stats = await page.evaluate(() => window.kirvel.stats);
const self = {};
const byId = new Map(profile.nodes.map((n) => [n.id, n]));
const counts = {};
for (const s of profile.samples) counts[s] = (counts[s] || 0) + 1;
// Own time: samples x the mean sampling interval.
const interval = (profile.endTime - profile.startTime) / profile.samples.length / 1000;
for (const [id, c] of Object.entries(counts)) {
  const n = byId.get(Number(id));
  const name = n.callFrame.functionName || `(${n.callFrame.url.split('/').pop()})`;
  self[name] = (self[name] || 0) + c * interval;
}
const audio = stats.virtualMs / 1000;
console.log(`busy ${stats.busyMs.toFixed(0)} ms for ${audio.toFixed(1)} s: ${(stats.busyMs / audio).toFixed(2)} ms/s`);
const rows = Object.entries(self).sort((a, b) => b[1] - a[1]).slice(0, Number(option('top', '40')));
for (const [name, ms] of rows) console.log(`${(ms / audio).toFixed(3).padStart(7)} ms/s  ${name.slice(0, 140)}`);
const want = option('callers', '');
if (want) {
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children || []) parent.set(c, n);
  const by = {};
  for (const [id, c] of Object.entries(counts)) {
    const n = byId.get(Number(id));
    if (!(n.callFrame.functionName || '').includes(want)) continue;
    const p = parent.get(n.id);
    const name = p ? p.callFrame.functionName : '?';
    by[name] = (by[name] || 0) + c * interval;
  }
  for (const [name, ms] of Object.entries(by).sort((a, b) => b[1] - a[1]).slice(0, 10))
    console.log(`caller ${(ms / audio).toFixed(3).padStart(7)} ms/s  ${name.slice(0, 140)}`);
}
await browser.close();
server.close();
