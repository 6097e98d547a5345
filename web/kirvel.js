// The page's side of the programs: starts a program's wasm with a host command line made from
// the form (or the URL: ?program=veldra&card=sb16&keys=...&fast=1&seconds=10&shot=3s&autostart=1),
// draws its screen on the canvas, plays the card through Web Audio, sends keys, and offers the
// run's files for download. window.kirvel holds the state that the browser test reads.
'use strict';

const kirvel = (window.kirvel = {
  state: 'idle',   // idle, loading, running, done
  exitCode: null,
  shots: {},       // screenshot index -> {width, height, rgba}
  log: '',
  stats: null,     // {busyMs, virtualMs, loadMs}
  clock: 'wall',   // what paces the run: the page's clock, or the audio clock once sound runs
  files: {},       // name -> Uint8Array, after the run
});

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
const kRunDir = '/run';
const kBundled = 'copper-sky.s3m';
let programs = [];
let chosenFile = null;  // {name, data: Uint8Array}
let module = null;

// ---- sound: one AudioContext, resumed on the first click or key ----
let audio = null;
function wakeAudio() {
  if (params.get('audio') === 'none') return;
  if (!audio) {
    try { audio = new AudioContext(); } catch (e) { audio = null; return; }
    audio.onstatechange = () => { if (kirvel.state === 'running') showRunning(); };
  }
  if (audio.state === 'suspended') audio.resume();
}
document.addEventListener('pointerdown', wakeAudio, true);
document.addEventListener('keydown', wakeAudio, true);

// The reference clock for pacing: the audio context's while it runs, the page's before; kept
// continuous when it changes from one to the other.
const clock = { mode: 'wall', shift: 0, last: 0 };
function clockMs() {
  const running = audio && audio.state === 'running';
  const mode = running ? 'audio' : 'wall';
  const raw = running ? audio.currentTime * 1000 : performance.now();
  if (mode !== clock.mode) {
    clock.shift = clock.last - raw;
    clock.mode = mode;
  }
  clock.last = raw + clock.shift;
  kirvel.clock = mode;
  return clock.last;
}

function playSound(atMs, rate, channels, bits, isSigned, ptr, frames) {
  if (!audio || audio.state !== 'running' || clock.mode !== 'audio') return;
  const when = (atMs - clock.shift) / 1000;
  if (when < audio.currentTime) return;  // its time has passed
  const buffer = audio.createBuffer(channels, frames, rate);
  const heap = module.HEAPU8;
  const bytes = bits / 8;
  for (let c = 0; c < channels; ++c) {
    const out = buffer.getChannelData(c);
    let at = ptr + c * bytes;
    const step = channels * bytes;
    for (let i = 0; i < frames; ++i, at += step) {
      let v;
      if (bits === 8) {
        v = isSigned ? (heap[at] << 24 >> 24) : heap[at] - 128;
        out[i] = v / 128;
      } else {
        v = heap[at] | (heap[at + 1] << 8);
        v = isSigned ? (v << 16 >> 16) : v - 32768;
        out[i] = v / 32768;
      }
    }
  }
  const source = audio.createBufferSource();
  source.buffer = buffer;
  source.connect(audio.destination);
  source.start(when);
}

// ---- screen ----
const canvas = $('screen');
const context = canvas.getContext('2d');
// The picture in the canvas's byte order (R, G, B, A), seen in place in the wasm memory.
function toImage(ptr, width, height) {
  return new ImageData(new Uint8ClampedArray(module.HEAPU8.buffer, ptr, width * height * 4), width, height);
}
function showFrame(ptr, width, height) {
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  context.putImageData(toImage(ptr, width, height), 0, 0);
}

// ---- keys: the BIOS's scan codes for the keys that type no character ----
const kSpecialKeys = {
  Escape: [0x01, 0x1B], Enter: [0x1C, 0x0D], NumpadEnter: [0x1C, 0x0D], Backspace: [0x0E, 0x08],
  Tab: [0x0F, 0x09], ArrowUp: [0x48, 0], ArrowDown: [0x50, 0], ArrowLeft: [0x4B, 0],
  ArrowRight: [0x4D, 0], Home: [0x47, 0], End: [0x4F, 0], Insert: [0x52, 0], Delete: [0x53, 0],
  PageUp: [0x49, 0], PageDown: [0x51, 0],
  F1: [0x3B, 0], F2: [0x3C, 0], F3: [0x3D, 0], F4: [0x3E, 0], F5: [0x3F, 0], F6: [0x40, 0],
  F7: [0x41, 0], F8: [0x42, 0], F9: [0x43, 0], F10: [0x44, 0], F11: [0x85, 0], F12: [0x86, 0],
};
document.addEventListener('keydown', (e) => {
  if (kirvel.state !== 'running' || !module) return;
  const t = e.target;
  if (t !== canvas && t !== document.body && t.tagName !== 'BUTTON') return;  // typing in the form
  const special = kSpecialKeys[e.code] || kSpecialKeys[e.key];
  if (special && !e.ctrlKey && !e.altKey) {
    module._kirvel_web_key(special[0], special[1]);
  } else if (e.key.length === 1 && !e.altKey && !e.metaKey) {
    let c = e.key.charCodeAt(0);
    if (c > 0x7F) return;
    if (e.ctrlKey) {
      if (!/^[a-z]$/i.test(e.key)) return;
      c = e.key.toUpperCase().charCodeAt(0) & 0x1F;
    }
    module._kirvel_web_char(c);
  } else {
    return;
  }
  e.preventDefault();
});

// ---- output ----
// The console as text: kept whole in kirvel.log, shown (its last part) a few times a second.
let pendingLog = '';
let logTimer = null;
function say(text) {
  kirvel.log += text + '\n';
  pendingLog += text + '\n';
  if (logTimer === null) logTimer = setTimeout(flushLog, 100);
}
function flushLog() {
  if (logTimer !== null) clearTimeout(logTimer);
  logTimer = null;
  const log = $('log');
  let text = log.textContent + pendingLog;
  pendingLog = '';
  if (text.length > 20000) text = text.slice(-20000);
  log.textContent = text;
  log.scrollTop = log.scrollHeight;
}
function setStatus(text) { $('status').textContent = text; }
let runName = '';  // the program of the last run started
function showRunning() {
  const silent = params.get('audio') === 'none' || (audio && audio.state === 'running');
  setStatus(runName + ' running' + (silent ? '' : ' (click or press a key for sound)'));
}

function download(name, data, type) {
  const url = URL.createObjectURL(new Blob([data], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// The files the run wrote in its folder (a log, a converted sound), as download links.
function collectFiles(input) {
  const links = $('files');
  links.textContent = '';
  kirvel.files = {};
  for (const name of module.FS.readdir(kRunDir)) {
    if (name === '.' || name === '..') continue;
    const data = module.FS.readFile(kRunDir + '/' + name);
    kirvel.files[name] = data;
    if (name === input || name === 'out.wav' || name === 'ports.txt') continue;
    const a = document.createElement('a');
    a.textContent = name;
    a.href = URL.createObjectURL(new Blob([data]));
    a.download = name;
    links.appendChild(a);
  }
  $('wav').disabled = !kirvel.files['out.wav'];
  $('trace').disabled = !kirvel.files['ports.txt'];
}

// ---- a run ----
function loadScript(src) {
  return new Promise((resolve, reject) => {
    const s = document.createElement('script');
    s.src = src;
    s.onload = resolve;
    s.onerror = () => reject(new Error('cannot load ' + src));
    document.head.appendChild(s);
  });
}

// A file's name as one word of the DOS command line: blanks and other characters become '_'.
function safeName(name) { return name.replace(/[^A-Za-z0-9._-]/g, '_'); }

async function inputFile() {
  if (chosenFile) return chosenFile;
  const url = params.get('file') || kBundled;
  let response;
  try {
    response = await fetch(url);
  } catch (e) {
    throw new Error(`cannot fetch ${url} (${e.message})`);
  }
  if (!response.ok) throw new Error('cannot fetch ' + url);
  let last = new URL(url, location.href).pathname.split('/').pop();
  try { last = decodeURIComponent(last); } catch (e) { /* kept as it is */ }
  const name = safeName(last);
  if (!name) throw new Error('no file name in ' + url);
  return { name, data: new Uint8Array(await response.arrayBuffer()) };
}

function splitWords(text) {
  return (text.match(/"[^"]*"|\S+/g) || []).map((w) => w.replace(/^"|"$/g, ''));
}

async function start() {
  if (kirvel.state === 'loading' || kirvel.state === 'running') return;
  const t0 = performance.now();
  const name = $('program').value;
  kirvel.state = 'loading';
  kirvel.exitCode = null;
  kirvel.shots = {};
  // The last run's files are not this one's.
  kirvel.files = {};
  $('files').textContent = '';
  $('wav').disabled = true;
  $('trace').disabled = true;
  $('start').disabled = true;
  setStatus('loading ' + name + ' ...');
  $('log').textContent = '';
  pendingLog = '';
  kirvel.log = '';
  try {
    const file = await inputFile();
    const factoryName = 'kirvel_' + name;
    if (!window[factoryName]) await loadScript(name + '.js');
    module = await window[factoryName]({
      thisProgram: name,  // the name its messages give (natively argv[0])
      kirvelHost: {
        clockMs, frame: showFrame, sound: playSound,
        screenshot(index, ptr, width, height) {
          const image = toImage(ptr, width, height);
          kirvel.shots[index] = { width, height, rgba: Array.from(image.data) };
        },
        done(code, busyMs, virtualMs) { finished(name, code, busyMs, virtualMs, file.name); },
      },
      print: (text) => say(text),
      printErr: (text) => say(text),
    });
    growFilesByDoubling(module.FS);
    module.FS.mkdir(kRunDir);
    module.FS.chdir(kRunDir);
    module.FS.writeFile(kRunDir + '/' + file.name, file.data);
    const args = ['--card', $('card').value || 'sb16', '--wav', 'out.wav'];
    if ($('keys').value.trim()) args.push('--keys', $('keys').value.trim());
    if ($('fast').checked) args.push('--fast');
    if ($('seconds').value.trim()) args.push('--seconds', $('seconds').value.trim());
    if (params.get('shot')) args.push('--screenshot', 'shot.png@' + params.get('shot'));
    if (params.get('trace') !== '0') args.push('--trace-ports', 'ports.txt');
    if (params.get('audio') === 'none') args.push('--audio', 'none');
    let dos = $('args').value.trim();
    if (!dos && wantsFile(name, file.name)) dos = file.name;
    else if (!dos && kTakes[name] && (chosenFile || params.get('file'))) say(`(${file.name} is not ${kTakes[name]}: ${name} starts without it)`);
    if (dos) args.push('--', ...splitWords(dos));
    kirvel.stats = { loadMs: performance.now() - t0 };
    kirvel.state = 'running';
    $('stop').disabled = false;
    runName = name;
    showRunning();
    canvas.focus();
    module.callMain(args);
  } catch (e) {
    kirvel.state = 'done';
    kirvel.exitCode = -1;
    setStatus('failed: ' + e.message);
    console.error(e);
    $('stop').disabled = true;
    $('start').disabled = false;
  }
}

// The in-memory file system grows a file past 1 MB by an eighth at a time, copying it each time:
// the WAV of a run (10 MB a minute) cost about 4% of the run's processor time so. Doubling keeps
// the copies at about the file's size in all.
function growFilesByDoubling(fs) {
  const memfs = fs.filesystems && fs.filesystems.MEMFS;
  if (!memfs || !memfs.expandFileStorage) return;
  const expand = memfs.expandFileStorage;
  memfs.expandFileStorage = function (node, capacity) {
    const had = node.contents ? node.contents.length : 0;
    if (had >= capacity) return;
    expand.call(this, node, Math.max(capacity, 2 * had));
  };
}

// The players take the module, KESTRIN the sound file; the other programs take options.
const kTakes = { veldra: 'an S3M module', morella: 'an S3M module', kestrin: 'a VOC file' };
function wantsFile(name, fileName) {
  if (name === 'veldra' || name === 'morella') return /\.s3m$/i.test(fileName);
  if (name === 'kestrin') return /\.voc$/i.test(fileName);
  return false;
}

function finished(name, code, busyMs, virtualMs, input) {
  kirvel.exitCode = code;
  kirvel.stats.busyMs = busyMs;
  kirvel.stats.virtualMs = virtualMs;
  flushLog();
  try { collectFiles(input); } catch (e) { console.error(e); }
  kirvel.state = 'done';
  $('stop').disabled = true;
  $('start').disabled = false;
  setStatus(`${name} ended with exit code ${code} after ${(virtualMs / 1000).toFixed(2)} s of ` +
            `virtual time (${(busyMs / 1000).toFixed(2)} s of processor time)`);
}

// ---- the form ----
async function setUp() {
  programs = await (await fetch('programs.json')).json();
  const select = $('program');
  for (const p of programs) {
    const o = document.createElement('option');
    o.value = p;
    o.textContent = p.toUpperCase();
    select.appendChild(o);
  }
  const wanted = (params.get('program') || '').toLowerCase();
  const unknown = wanted && !programs.includes(wanted);
  if (unknown) {
    // Set, it would leave the list without a choice and the run failing to load '.js'.
    setStatus(`no program '${params.get('program')}' here: choose one of ${programs.join(', ')}`);
    kirvel.state = 'done';
    kirvel.exitCode = -1;
  } else if (wanted) {
    select.value = wanted;
  }
  for (const [key, id] of [['card', 'card'], ['keys', 'keys'], ['seconds', 'seconds'], ['args', 'args']]) {
    if (params.has(key)) $(id).value = params.get(key);
  }
  $('fast').checked = params.get('fast') === '1';
  $('start').onclick = start;
  $('stop').onclick = () => { if (module && kirvel.state === 'running') module._kirvel_web_stop(); };
  $('shot').onclick = () => canvas.toBlob((blob) => download((runName || $('program').value) + '.png', blob, 'image/png'));
  $('wav').onclick = () => download('out.wav', kirvel.files['out.wav'], 'audio/wav');
  $('trace').onclick = () => download('ports.txt', kirvel.files['ports.txt'], 'text/plain');
  const pick = (file) => {
    if (!file) return;
    file.arrayBuffer().then((b) => {
      chosenFile = { name: safeName(file.name), data: new Uint8Array(b) };
      $('file-name').textContent = chosenFile.name;
    }, (e) => setStatus(`cannot read ${file.name}: ${e.message}`));
  };
  $('file').onchange = (e) => pick(e.target.files[0]);
  document.addEventListener('dragover', (e) => { e.preventDefault(); $('drop').classList.add('over'); });
  document.addEventListener('dragleave', () => $('drop').classList.remove('over'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    $('drop').classList.remove('over');
    pick(e.dataTransfer.files[0]);
  });
  if (params.get('autostart') === '1' && !unknown) start();
}
setUp();
