// The page's programs in a real browser (Debian's headless Chromium over the DevTools protocol, or
// its Firefox ESR over WebDriver BiDi), compared with the native build: for each case the same
// program, card, input file and key script run in the page and as build/bin/PROGRAM --fast, and
// the card's recording (WAV bytes), the port trace, the files the program writes and the screen's
// pixels at a virtual time must be equal. Any console error of the page fails the run.
//
//   node web_test.mjs --site build-web/site --native build/bin [--browser chromium|firefox|PATH]
//                     [--case NAME]
// --browser (or KIRVEL_BROWSER): a browser's name, or the path of its program (a name holding
// "firefox" is driven as Firefox). Exit code 0: passed; 1: failed; 77: skipped (the browser
// cannot start here).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import crypto from 'node:crypto';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

import { option, serve } from './serve.mjs';

const kSkip = 77;

const site = path.resolve(option('site', 'build-web/site'));
const native = path.resolve(option('native', 'build/bin'));
const only = option('case', '');
const kBrowsers = { chromium: '/usr/bin/chromium', firefox: '/usr/bin/firefox-esr' };
const browserOption = option('browser', process.env.KIRVEL_BROWSER || 'chromium');
const browserPath = kBrowsers[browserOption] || browserOption;
const firefox = /firefox/.test(path.basename(browserPath));
const browserName = firefox ? 'Firefox' : 'Chromium';

// Sound is allowed without a gesture and goes nowhere: Chromium's by its flags; Firefox, whose
// AudioContext stays suspended where there is no sound device, gets its mock audio backend (an
// audio clock in real time, the sound discarded).
function launchOptions() {
  const common = { executablePath: browserPath, headless: true, timeout: 120000 };
  if (firefox) {
    return { ...common, browser: 'firefox',
      extraPrefsFirefox: { 'media.autoplay.default': 0, 'media.autoplay.block-webaudio': false,
        'media.cubeb.force_mock_context': true } };
  }
  return { ...common, args: ['--no-sandbox', '--disable-gpu', '--mute-audio', '--autoplay-policy=no-user-gesture-required'] };
}

// A VOC file of our own: the 26-byte header and one 8-bit sound block (a rising tone).
function makeVoc(rateHz, samples) {
  const header = Buffer.from('Creative Voice File\x1a', 'latin1');
  const out = Buffer.alloc(26 + 6 + samples.length + 1);
  header.copy(out, 0);
  out.writeUInt16LE(26, 20);
  out.writeUInt16LE(0x010a, 22);
  out.writeUInt16LE(0x1129, 24);
  const len = samples.length + 2;
  out[26] = 1;
  out[27] = len & 255; out[28] = (len >> 8) & 255; out[29] = (len >> 16) & 255;
  out[30] = 256 - Math.round(1000000 / rateHz);
  out[31] = 0;
  Buffer.from(samples).copy(out, 32);
  out[32 + samples.length] = 0;
  return out;
}
function tone(frames) {
  const s = [];
  for (let i = 0; i < frames; ++i) s.push(128 + Math.round(90 * Math.sin(i * (0.05 + i / 400000))));
  return s;
}

// The cases: what both sides run. `shot` is the virtual time of the screenshot compared.
const cases = [
  { name: 'veldra-text', program: 'veldra', card: 'sb16', keys: '1s:space 10s:esc 10.01s:esc', shot: '0.5s',
    file: 'copper-sky.s3m' },
  // sb16: on the Pro the recording widens from the detection's mono transfer to the music's stereo,
  // and the part before is converted by SDL natively, by a linear resampler in the page.
  { name: 'veldra-scope', program: 'veldra', card: 'sb16', keys: '1s:space 10s:esc 10.01s:esc', shot: '5s',
    file: 'copper-sky.s3m' },
  // Paced to the page's audio clock, with live sound started by a click: the same output.
  { name: 'veldra-live', program: 'veldra', card: 'sb16', keys: '0.5s:space 3s:esc 3.01s:esc', shot: '2s',
    file: 'copper-sky.s3m', live: true },
  // The page's prompt in place of the shell, the music going on behind it; natively a real shell
  // runs, so the page is checked alone.
  { name: 'morella', program: 'morella', card: 'sb16', keys: '2s:e 2.1s:x 2.2s:I 2.3s:t 2.4s:enter',
    file: 'copper-sky.s3m', pageOnly: true,
    check(r, failures) {
      if (r.code !== 0) failures.push(`exit code ${r.code}`);
      for (const text of ['stands in for it and knows one command', 'C:\\>exIt', 'DOSerror :0'])
        if (!r.log.includes(text)) failures.push(`the log lacks "${text}"`);
      if (r.soundLevels < 32) failures.push(`the recording has ${r.soundLevels} levels: no music behind the prompt`);
      if (r.stats.virtualMs < 2400 || r.stats.virtualMs > 3500) failures.push(`ended at ${r.stats.virtualMs} ms`);
    } },
  // The Stop button ends a run as Ctrl-C twice does, with the recording completed to that time.
  { name: 'stop', program: 'veldra', card: 'sb16', keys: '0.3s:space', file: 'copper-sky.s3m', live: true,
    stopAfterMs: 1500, pageOnly: true,
    check(r, failures) {
      if (r.code !== 130) failures.push(`exit code ${r.code}, not 130`);
      const wav = r.files['out.wav'];
      const seconds = wav && r.wavByteRate ? (wav.size - 44) / r.wavByteRate : 0;
      if (Math.abs(seconds - r.stats.virtualMs / 1000) > 0.05)
        failures.push(`the recording holds ${seconds.toFixed(2)} s of a ${r.stats.virtualMs} ms run`);
      if (r.stats.virtualMs < 1000) failures.push(`stopped at ${r.stats.virtualMs} ms`);
      // The sound started by the click: the status no longer asks for one.
      if (r.statusRunning !== 'veldra running') failures.push(`while it ran: ${r.statusRunning}`);
    } },
  // What a user may get wrong, page only: a program's name in capitals and an option's bad value
  // (the message names the program), a file whose name has a blank (one word for the program),
  // an unknown program (a message naming the programs, no run), and a second run in the same
  // page (the first run's files are gone from the buttons while it loads).
  { name: 'bad-seconds', program: 'VELDRA', card: 'sb16', query: { seconds: 'abc' }, pageOnly: true,
    check(r, failures) {
      if (r.code !== 2) failures.push(`exit code ${r.code}, not 2`);
      if (!r.log.startsWith('veldra: --seconds:')) failures.push(`the log: ${r.log.split('\n')[0]}`);
    } },
  { name: 'file-name', program: 'veldra', card: 'sb16', keys: '0.3s:esc 0.31s:esc', file: 'my song.s3m',
    make: () => fs.readFileSync(path.join(site, 'copper-sky.s3m')), pageOnly: true,
    async check(r, failures) {
      if (!r.log.includes("'Copper Sky' loaded")) failures.push('the module was not loaded');
      if (!('my_song.s3m' in r.files)) failures.push(`the files: ${Object.keys(r.files).join(' ')}`);
      // Again in the same page: while it loads, no file of the first run is offered.
      const during = await r.page.evaluate(() => {
        document.getElementById('start').click();
        return { files: Object.keys(window.kirvel.files).length, wav: document.getElementById('wav').disabled,
          links: document.getElementById('files').childElementCount };
      });
      if (during.files || !during.wav || during.links) failures.push(`the first run's files offered: ${JSON.stringify(during)}`);
      await r.page.waitForFunction(() => window.kirvel.state === 'done', { timeout: 60000, polling: 100 });
      const code = await r.page.evaluate(() => window.kirvel.exitCode);
      if (code !== r.code) failures.push(`the second run's exit code ${code}, the first's ${r.code}`);
    } },
  // A file of the wrong kind for the program: it starts without it, and the log says why.
  { name: 'wrong-kind', program: 'veldra', card: 'sb16', file: 'tone.voc', make: () => makeVoc(11025, tone(2000)),
    pageOnly: true,
    check(r, failures) {
      if (!r.log.startsWith('(tone.voc is not an S3M module: veldra starts without it)\n'))
        failures.push(`the log: ${r.log.split('\n')[0]}`);
    } },
  // Then a dropped file that cannot be read (a folder, a file gone): said, not an uncaught error.
  { name: 'no-program', program: 'nosuch<b>', card: 'sb16', pageOnly: true,
    async check(r, failures) {
      if (r.code !== -1 || !r.status.startsWith("no program 'nosuch<b>' here: choose one of veldra"))
        failures.push(`exit code ${r.code}, status ${r.status}`);
      if (!r.program) failures.push('no program chosen in the list');
      const status = await r.page.evaluate(async () => {
        const drop = new Event('drop', { cancelable: true });
        const gone = { name: 'gone.s3m', arrayBuffer: () => Promise.reject(new DOMException('not found', 'NotFoundError')) };
        Object.defineProperty(drop, 'dataTransfer', { value: { files: [gone] } });
        document.dispatchEvent(drop);
        await new Promise((resolve) => setTimeout(resolve, 100));
        return document.getElementById('status').textContent;
      });
      if (status !== 'cannot read gone.s3m: not found') failures.push(`after the drop: ${status}`);
    } },
  // A file URL that cannot be fetched: the message names it (the browser's own errors expected).
  { name: 'no-file', program: 'veldra', card: 'sb16', query: { file: 'http://127.0.0.1:1/x.s3m' }, pageOnly: true,
    expectErrors: true,
    check(r, failures) {
      if (r.code !== -1 || !r.status.startsWith('failed: cannot fetch http://127.0.0.1:1/x.s3m ('))
        failures.push(`exit code ${r.code}, status ${r.status}`);
    } },
  { name: 'kirvel3', program: 'kirvel3', card: 'sb2', keys: '6s:esc', shot: '3s' },
  { name: 'kestrin', program: 'kestrin', card: 'sb16', shot: '', file: 'tone.voc', args: '/O /16 tone.voc tone.raw',
    make: () => makeVoc(11025, tone(20000)) },
  // No port trace: PROBAX's is 200 MB. Its recording is not compared: the DAC levels it holds
  // before its first transfer are converted to the file's rate, by SDL natively and by a linear
  // resampler in the page.
  { name: 'probax', program: 'probax', card: 'sb16', shot: '', args: 'probax.log', trace: false, wav: false },
];

// ---- the native side ----
function runNative(c, dir) {
  const args = ['--fast', '--video', 'none', '--audio', 'none', '--card', c.card, '--wav', 'out.wav'];
  if (c.trace !== false) args.push('--trace-ports', 'ports.txt');
  if (c.keys) args.push('--keys', c.keys);
  if (c.seconds) args.push('--seconds', c.seconds);
  if (c.shot) args.push('--screenshot', 'shot.png@' + c.shot);
  const dos = c.args || c.file || '';
  if (dos) args.push('--', ...dos.split(' '));
  try {
    // COMSPEC as the page sets it (natively it is $SHELL): the environment's size moves the
    // program's later DOS blocks, and with them the DMA addresses in the port trace.
    const env = { ...process.env, SHELL: 'C:\\COMMAND.COM' };
    execFileSync(path.join(native, c.program), args,
      { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'], timeout: 120000 });
    return 0;
  } catch (e) {
    if (e.status === null) throw e;
    return e.status;
  }
}

// The native screenshot decoded in the page and compared there with the page's own (the pixel
// arrays stay in the browser: carried over WebDriver BiDi they take seconds).
function compareShot(page, file) {
  const b64 = fs.readFileSync(file).toString('base64');
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const want = g.getImageData(0, 0, img.width, img.height).data;
    const got = window.kirvel.shots[0];
    const result = { width: img.width, height: img.height, bytes: want.length, got: null, diff: 0 };
    if (!got) return result;
    result.got = { width: got.width, height: got.height };
    if (got.width !== img.width || got.height !== img.height) return result;
    for (let i = 0; i < want.length; ++i) if (want[i] !== got.rgba[i]) ++result.diff;
    return result;
  }, b64);
}

async function runPage(browser, base, c, errors) {
  const page = await browser.newPage();
  page.setDefaultTimeout(120000);
  // A case that expects a failed request keeps only the uncaught exceptions.
  page.on('console', (m) => { if (m.type() === 'error' && !c.expectErrors) errors.push(`${c.name}: console: ${m.text()}`); });
  page.on('pageerror', (e) => errors.push(`${c.name}: page error: ${e.message}`));
  page.on('requestfailed', (r) => !c.expectErrors && errors.push(`${c.name}: request failed: ${r.url()}`));
  // Chromium also reports a failed load on the console; Firefox does not.
  page.on('response', (r) => { if (r.status() >= 400) errors.push(`${c.name}: HTTP ${r.status()}: ${r.url()}`); });
  // An Error logged by the page reaches the test from Firefox without its message ("JSHandle@error"):
  // the page's console gets it as text.
  await page.evaluateOnNewDocument(() => {
    const error = console.error.bind(console);
    console.error = (...args) => error(...args.map((a) => (a instanceof Error ? `${a.name}: ${a.message}` : a)));
  });
  const q = new URLSearchParams({ program: c.program, card: c.card, autostart: '1' });
  if (!c.live) {
    q.set('fast', '1');
    q.set('audio', 'none');
  }
  if (c.keys) q.set('keys', c.keys);
  if (c.shot) q.set('shot', c.shot);
  if (c.trace === false) q.set('trace', '0');
  if (c.args) q.set('args', c.args);
  for (const [key, value] of Object.entries(c.query || {})) q.set(key, value);
  if (c.file && c.file !== 'copper-sky.s3m') q.set('file', 'fixtures/' + c.file);
  let statusRunning = '';
  const t0 = Date.now();
  await page.goto(`${base}/?${q}`);
  // A short run may be over before a poll sees it running.
  // Generous limits: a loaded two-core machine compiles the wasm slowly.
  await page.waitForFunction(() => window.kirvel && ['running', 'done'].includes(window.kirvel.state),
    { timeout: 120000, polling: 10 });
  const startMs = Date.now() - t0;
  if (c.live) await page.click('#screen');  // sound starts on the first click
  if (c.stopAfterMs) {
    await new Promise((resolve) => setTimeout(resolve, c.stopAfterMs));
    statusRunning = await page.$eval('#status', (e) => e.textContent);
    await page.click('#stop');
  }
  const runStart = Date.now();
  await page.waitForFunction(() => window.kirvel.state === 'done', { timeout: 180000, polling: 100 });
  const runMs = Date.now() - runStart;
  // The files as their SHA-256 digests: a port trace is tens of megabytes.
  const result = await page.evaluate(async () => {
    const files = {};
    for (const [name, data] of Object.entries(window.kirvel.files)) {
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', data));
      files[name] = { size: data.length, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
    }
    // How many sample levels the recording holds (a silent one: one or two).
    const wav = window.kirvel.files['out.wav'];
    const levels = new Set(wav ? wav.subarray(44) : []).size;
    const byteRate = wav && wav.length >= 44 ? new DataView(wav.buffer, wav.byteOffset).getUint32(28, true) : 0;
    return { code: window.kirvel.exitCode, files, stats: window.kirvel.stats,
      log: window.kirvel.log, status: document.getElementById('status').textContent,
      program: document.getElementById('program').value, soundLevels: levels, wavByteRate: byteRate, clock: window.kirvel.clock };
  });
  result.startMs = startMs;
  result.statusRunning = statusRunning;
  result.runMs = runMs;
  result.page = page;
  return result;
}

function compareFile(what, got, file, failures) {
  const data = fs.readFileSync(file);
  const sha256 = crypto.createHash('sha256').update(data).digest('hex');
  if (got.size === data.length && got.sha256 === sha256) return true;
  failures.push(`${what}: differs (page ${got.size} bytes, native ${data.length} bytes)`);
  return false;
}

// KIRVEL_WEB_KEEP=DIR: a file that differs is kept there, both sides, for a look.
const keep = process.env.KIRVEL_WEB_KEEP;
async function savePageFile(page, name, dir, caseName) {
  const b64 = await page.evaluate((n) => {
    const data = window.kirvel.files[n];
    let s = '';
    for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return btoa(s);
  }, name);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${caseName}-page-${name}`), Buffer.from(b64, 'base64'));
}

function report(c, r, failures) {
  const s = { virtualMs: 0, busyMs: 0, ...r.stats };  // none where no run started
  const perSecond = s.virtualMs ? (s.busyMs / (s.virtualMs / 1000)).toFixed(1) : '?';
  console.log(`${failures.length ? 'FAIL' : 'ok  '} ${c.name}: started in ${r.startMs} ms, ` +
    `${(s.virtualMs / 1000).toFixed(2)} s virtual in ${(s.busyMs / 1000).toFixed(2)} s busy ` +
    `(${perSecond} ms per virtual second), ${Object.keys(r.files).join(' ')}`);
  for (const f of failures) console.log('     ' + f);
}

async function main() {
  if (!fs.existsSync(path.join(site, 'index.html'))) {
    console.error(`web test: no page in ${site}: build it with cmake --preset web && cmake --build build-web`);
    return 1;
  }
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kirvel-web-'));
  const fixtures = path.join(work, 'fixtures');
  fs.mkdirSync(fixtures);
  const server = await serve([['/fixtures/', fixtures], ['/', site]]);
  const base = `http://127.0.0.1:${server.address().port}`;
  let browser;
  try {
    browser = await puppeteer.launch(launchOptions());
  } catch (e) {
    console.log(`web test: SKIPPED: ${browserName} (${browserPath}) cannot start here: ${e.message.split('\n')[0]}`);
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
    return kSkip;
  }
  const errors = [];
  let failed = 0;
  // Every card form the page suggests is one the host takes (natively: a short run, no exit code 2 for a bad option).
  if (!only) {
    const html = fs.readFileSync(path.join(site, 'index.html'), 'utf8');
    const list = html.match(/<datalist id="cards">([\s\S]*?)<\/datalist>/);
    const cards = list ? [...list[1].matchAll(/value="([^"]*)"/g)].map((m) => m[1]) : [];
    if (!cards.length) errors.push('cards: no suggestions found in index.html');
    for (const card of cards) {
      const code = runNative({ program: 'kirvel3', card, keys: '', trace: false, seconds: '0.05' }, work);
      if (code === 2) errors.push(`cards: the host refuses the suggested '${card}'`);
    }
  }
  try {
    for (const c of cases) {
      if (only && c.name !== only) continue;
      const dir = path.join(work, c.name);
      fs.mkdirSync(dir);
      const input = c.file === 'copper-sky.s3m' ? fs.readFileSync(path.join(site, c.file)) : c.make ? c.make() : null;
      if (input) {
        fs.writeFileSync(path.join(dir, c.file), input);
        fs.writeFileSync(path.join(fixtures, c.file), input);
      }
      const pageErrors = [];
      if (c.pageOnly) {
        const r = await runPage(browser, base, c, pageErrors);
        await c.check(r, pageErrors);
        await r.page.close();
        report(c, r, pageErrors);
        if (pageErrors.length) ++failed;
        continue;
      }
      const nativeCode = runNative(c, dir);
      const r = await runPage(browser, base, c, pageErrors);
      const failures = [...pageErrors];
      if (c.live && r.clock !== 'audio') failures.push(`paced by the ${r.clock} clock, not the audio clock`);
      if (c.live && r.runMs < 0.9 * r.stats.virtualMs) failures.push(`${r.stats.virtualMs} ms played in ${r.runMs} ms`);
      if (r.code !== nativeCode) failures.push(`exit code ${r.code}, native ${nativeCode}`);
      // The page puts its input file (the bundled module unless another is given) in the run's folder.
      const inputName = c.file || 'copper-sky.s3m';
      if (keep) fs.mkdirSync(keep, { recursive: true });
      const nativeFiles = fs.readdirSync(dir).filter((f) => f !== 'shot.png' && f !== inputName &&
        !(f === 'out.wav' && c.wav === false));
      for (const f of nativeFiles) {
        if (keep) fs.copyFileSync(path.join(dir, f), path.join(keep, `${c.name}-native-${f}`));
        if (!(f in r.files)) { failures.push(`${f}: not written in the page`); continue; }
        if (!compareFile(f, r.files[f], path.join(dir, f), failures) && keep) await savePageFile(r.page, f, keep, c.name);
      }
      for (const f of Object.keys(r.files)) {
        if (f !== inputName && f !== 'out.wav' && !nativeFiles.includes(f)) failures.push(`${f}: written only in the page`);
      }
      if (c.shot) {
        const shot = await compareShot(r.page, path.join(dir, 'shot.png'));
        if (!shot.got) {
          failures.push('no screenshot in the page');
        } else if (shot.got.width !== shot.width || shot.got.height !== shot.height) {
          failures.push(`screenshot ${shot.got.width}x${shot.got.height}, native ${shot.width}x${shot.height}`);
        } else if (shot.diff) {
          failures.push(`screenshot at ${c.shot}: ${shot.diff} bytes of ${shot.bytes} differ`);
        }
      }
      await r.page.close();
      report(c, r, failures);
      if (failures.length) ++failed;
    }
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
  for (const e of errors) console.log(e);
  return failed || errors.length ? 1 : 0;
}

process.exitCode = await main();
