// What the browser scripts share: their command-line options and a small static server on
// 127.0.0.1 (the page's files need the right content types; wasm above all).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

// The value after --NAME on the command line, or `fallback`.
export function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

const kTypes = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.json': 'application/json' };

// Serves each [URL prefix, folder] of `roots`, the first that holds the file; resolves to the
// listening server (its port: server.address().port).
export function serve(roots) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let rel = decodeURIComponent(url.pathname);
    if (rel.endsWith('/')) rel += 'index.html';
    for (const [prefix, dir] of roots) {
      if (!rel.startsWith(prefix)) continue;
      const file = path.join(dir, rel.slice(prefix.length));
      if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) continue;
      res.writeHead(200, { 'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream' });
      fs.createReadStream(file).pipe(res);
      return;
    }
    res.writeHead(404);
    res.end('not found');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}
