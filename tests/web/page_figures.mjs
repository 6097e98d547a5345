// The page's figures and the screenshots of docs/web.md, from headless Chromium:
//   node page_figures.mjs --site build-web/site --native build/bin [--shots docs]
// Prints the first program's start time, each wasm's compressed size, and VELDRA's processor time
// per second of audio in the page (its own counters: the time between its yields to the browser)
// against the native build's (user and system time of the whole process), for the same run.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';

import { option, serve } from './serve.mjs';

const site = path.resolve(option('site', 'build-web/site'));
const native = path.resolve(option('native', 'build/bin'));
const shots = option('shots', '');
const seconds = Number(option('seconds', '30'));

const server = await serve([['/', site]]);
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await puppeteer.launch({ executablePath: process.env.KIRVEL_BROWSER || '/usr/bin/chromium',
  headless: true, args: ['--no-sandbox', '--disable-gpu', '--mute-audio'] });

async function run(params, { shotAt = null, viewport = { width: 1000, height: 1040 } } = {}) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  const q = new URLSearchParams({ autostart: '1', trace: '0', ...params });
  const t0 = Date.now();
  await page.goto(`${base}/?${q}`);
  // A short run may be over before a poll sees it running.
  await page.waitForFunction(() => window.kirvel && ['running', 'done'].includes(window.kirvel.state),
    { timeout: 20000, polling: 10 });
  const startMs = Date.now() - t0;
  if (shotAt) {
    await page.waitForFunction(shotAt, { timeout: 120000, polling: 20 });
    await page.screenshot({ path: params.shotFile });
  }
  await page.waitForFunction(() => window.kirvel.state === 'done', { timeout: 300000, polling: 100 });
  const stats = await page.evaluate(() => window.kirvel.stats);
  await page.close();
  return { startMs, stats };
}

// Start time: a fresh page, the program loaded and running.
const first = await run({ program: 'veldra', fast: '1', audio: 'none', keys: '0.1s:esc 0.2s:esc' });
console.log(`start: ${first.startMs} ms from loading the page to VELDRA running (load ${first.stats.loadMs.toFixed(0)} ms)`);
for (const f of fs.readdirSync(site).filter((n) => n.endsWith('.wasm')).sort()) {
  const data = fs.readFileSync(path.join(site, f));
  console.log(`size: ${f} ${data.length} bytes, ${zlib.gzipSync(data, { level: 9 }).length} gzip -9`);
}

// VELDRA: the bundled module for `seconds` of audio, the oscilloscope drawn meanwhile.
const keys = `1s:space ${seconds}s:esc ${seconds + 0.01}s:esc`;
const best = (xs) => Math.min(...xs);
const pageMs = [], nativeMs = [];
for (let i = 0; i < 3; ++i) {
  const r = await run({ program: 'veldra', fast: '1', audio: 'none', keys });
  pageMs.push(r.stats.busyMs / (r.stats.virtualMs / 1000));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kirvel-figures-'));
  fs.copyFileSync(path.join(site, 'copper-sky.s3m'), path.join(dir, 'copper-sky.s3m'));
  const out = spawnSync('/usr/bin/time', ['-f', '%U %S', path.join(native, 'veldra'), '--fast', '--video', 'none',
    '--audio', 'none', '--wav', 'out.wav', '--keys', keys, 'copper-sky.s3m'],
    { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] }).stderr.toString().trim().split('\n').pop();
  const [user, sys] = out.split(' ').map(Number);
  nativeMs.push((user + sys) * 1000 / (seconds + 0.01));
  fs.rmSync(dir, { recursive: true, force: true });
}
console.log(`cpu: VELDRA ${best(pageMs).toFixed(1)} ms per audio second in the page, ${best(nativeMs).toFixed(1)} natively ` +
  `(best of 3; ratio ${(best(pageMs) / best(nativeMs)).toFixed(2)})`);

// The screenshots of docs/web.md: the page as a visitor sees it.
if (shots) {
  fs.mkdirSync(shots, { recursive: true });
  await run({ program: 'veldra', audio: 'none', keys: '3s:space 3.5s:esc 3.51s:esc',
    shotFile: path.join(shots, 'web-text.png') }, { shotAt: () => window.kirvel.log.includes('press any key') });
  await run({ program: 'veldra', card: 'sb16', keys: '0.2s:space 2.5s:esc 2.51s:esc', audio: 'none',
    shotFile: path.join(shots, 'web-scope.png') },
    { shotAt: () => window.kirvel.log.includes('oscillator') && performance.now() > (window.kirvelShotAt ??= performance.now() + 1500) });
  await run({ program: 'probax', args: 'probax.log', audio: 'none',
    shotFile: path.join(shots, 'web-probax.png') }, { shotAt: () => window.kirvel.log.includes('Crosslinking') });
  console.log(`screenshots: ${shots}/web-text.png web-scope.png web-probax.png`);
}
await browser.close();
server.close();
