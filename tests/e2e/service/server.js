#!/usr/bin/env node
// Local HTTPS stand-in for the Norvane service in end-to-end tests.
//
//   node server.js [--port N] --cert server.pem --key server.key --pages DIR [--log FILE]
//                  [--file PATH=FILE]...
//
// Serves the files of DIR on 127.0.0.1 only; an address without an extension is served from
// the .html file of that name (/doctors -> doctors.html), "/" from index.html. Each --file
// serves the bytes of FILE (read at each request) at the address PATH, whatever its query,
// before the pages folder is looked at. Each request is appended as one JSON line
// {time, method, path, query, host, userAgent} to FILE, so a test can see what was sent.
// A query `attachment=NAME` serves the file as a download named NAME (Content-Disposition).
// Port 0 picks a free port. Prints "SERVING <port>" when ready.
// Ends on SIGTERM/SIGINT and when its standard input closes, so it never outlives the test
// process that started it (a test keeps the pipe open for as long as it wants the service).
'use strict';

const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
};

function parseArgs(argv) {
  const opts = { port: 443, cert: null, key: null, pages: null, log: null, files: new Map() };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    const value = argv[i + 1];
    if (!['--port', '--cert', '--key', '--pages', '--log', '--file'].includes(name) || value === undefined) {
      throw new Error(`unknown or incomplete option: ${name}`);
    }
    i++;
    if (name === '--file') {
      const at = value.indexOf('=');
      const urlPath = value.slice(0, at);
      if (at <= 0 || !urlPath.startsWith('/') || at === value.length - 1) {
        throw new Error(`bad --file (PATH=FILE, PATH starting with /): ${value}`);
      }
      const file = value.slice(at + 1);
      if (!fs.statSync(file, { throwIfNoEntry: false })?.isFile()) throw new Error(`no such file: ${file}`);
      opts.files.set(urlPath, file);
    } else if (name === '--port') {
      opts.port = Number(value);
      if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) {
        throw new Error(`bad port: ${value}`);
      }
    } else {
      opts[name.slice(2)] = value;
    }
  }
  for (const needed of ['cert', 'key', 'pages']) {
    if (!opts[needed]) throw new Error(`--${needed} is required`);
  }
  return opts;
}

// The file for a request path, or null when it lies outside the pages folder.
function fileFor(pagesDir, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  let rel = decoded.endsWith('/') ? decoded + 'index.html' : decoded;
  if (path.posix.extname(rel) === '') rel += '.html';
  const root = path.resolve(pagesDir);
  const full = path.resolve(root, '.' + path.posix.normalize('/' + rel));
  if (full !== root && !full.startsWith(root + path.sep)) return null;
  return full;
}

function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`server.js: ${err.message}\n`);
    process.exit(2);
  }

  const logRequest = (entry) => {
    if (!opts.log) return;
    // Written synchronously so that a test reading the log after a page load sees the line.
    fs.appendFileSync(opts.log, JSON.stringify(entry) + '\n');
  };

  const server = https.createServer(
    { cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) },
    (req, res) => {
      const url = new URL(req.url, 'https://service.invalid');
      logRequest({
        time: new Date().toISOString(),
        method: req.method,
        path: url.pathname,
        query: url.search,
        host: req.headers.host || null,
        userAgent: req.headers['user-agent'] || null,
      });
      const attachment = url.searchParams.get('attachment');
      const send = (status, type, body) => {
        const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
        if (attachment !== null && status === 200)
          headers['Content-Disposition'] = `attachment; filename*=UTF-8''${encodeURIComponent(attachment).replace(/['()*!]/g, (c) => `%${c.charCodeAt(0).toString(16)}`)}`;
        res.writeHead(status, headers);
        res.end(req.method === 'HEAD' ? undefined : body);
      };
      if (req.method !== 'GET' && req.method !== 'HEAD') {
        send(405, TYPES['.txt'], 'method not allowed\n');
        return;
      }
      const file = opts.files.get(url.pathname) ?? fileFor(opts.pages, url.pathname);
      if (!file) {
        send(403, TYPES['.txt'], 'forbidden\n');
        return;
      }
      fs.readFile(file, (err, body) => {
        if (err) {
          send(404, TYPES['.txt'], 'not found\n');
          return;
        }
        send(200, TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream', body);
      });
    },
  );

  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    server.close(() => process.exit(0));
    server.closeAllConnections();
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdin.on('end', stop);
  process.stdin.on('error', stop);
  process.stdin.resume();

  server.on('error', (err) => {
    process.stderr.write(`server.js: ${err.message}\n`);
    process.exit(1);
  });
  server.listen(opts.port, '127.0.0.1', () => {
    process.stdout.write(`SERVING ${server.address().port}\n`);
  });
}

main();
