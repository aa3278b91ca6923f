// bundle.js refuses what would make a deckview.html that breaks only in a
// user's browser: a page file that index.html loads and the build does not
// name (or the other way round), a reader that is none of the worker's
// scripts, and text that cannot stand inside an inline element; and the
// worker's text holds the reader's script as it is. Run on small stand-in
// files; the real bundle is what the browser tests open.
//
// usage: node bundle_test.js BUNDLE.js
'use strict';

const fs = require('fs');
const vm = require('vm');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const bundler = path.resolve(process.argv[2]);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'deckview-bundle-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

const INDEX = `<!doctype html>
<html><head>
<meta http-equiv="Content-Security-Policy"
      content="default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; style-src 'self'">
<link rel="stylesheet" href="deckview.css">
<script src="app.js" defer></script>
</head><body></body></html>
`;
const FILES = {
  'index.html': INDEX,
  'deckview.css': 'body { margin: 0; }\n',
  'app.js': "'use strict';\nconst worker = 1;\n",
  'deckview.js': 'var createDeckview = () => 0;\n',
  'worker.js': "'use strict';\n",
  'reader.js': "'use strict';\n// A reader's text, \"quoted\" and with a \\ in it.\nconst READER = 'reader';\n",
  'deckview.wasm': '\0asm',
};
const ARGS = ['--page', 'app.js', '--worker', 'deckview.js', 'worker.js'];

let failures = 0;
function check(what, ok, detail) {
  if (ok) return;
  failures++;
  console.log(`FAIL: ${what}${detail !== undefined ? ': ' + detail : ''}`);
}

// [what, files changed, arguments, the message it must fail with (null: it must succeed)]
const cases = [
  ['the stand-ins as they are', {}, ARGS, null],
  ['a page script that index.html does not load', {}, ['--page', 'app.js', 'protocol.js', '--worker', 'deckview.js', 'worker.js'], /index\.html loads app\.js, the page's scripts are app\.js protocol\.js/],
  ['a script that index.html loads otherwise', { 'index.html': INDEX.replace('</head>', '<script src="extra.js"></script>\n</head>') }, ARGS, /loads a file in a way/],
  ['a closing script tag in a page script', { 'app.js': "const s = '</SCRIPT>';\n" }, ARGS, /app\.js holds "<\/SCRIPT"/],
  ['a comment opener in a worker script', { 'worker.js': "const s = '<!--';\n" }, ARGS, /the worker's scripts holds "<!--"/],
  ['a closing style tag in the style sheet', { 'deckview.css': '/* </style> */\n' }, ARGS, /the style sheets holds "<\/style"/],
  ['no policy', { 'index.html': INDEX.replace(/<meta[^>]*>/s, '') }, ARGS, /has no Content-Security-Policy/],
  ['a reader that is none of the worker scripts', {}, [...ARGS, '--reader', 'reader.js'], /the reader's script reader\.js is none of the worker's scripts/],
];
for (const [what, changed, args, refusal] of cases) {
  const dir = fs.mkdtempSync(path.join(work, 'case-'));
  for (const [name, text] of Object.entries({ ...FILES, ...changed })) fs.writeFileSync(path.join(dir, name), text);
  const out = path.join(dir, 'deckview.html');
  const r = spawnSync(process.execPath, [bundler, out, dir, ...args], { encoding: 'utf8' });
  if (refusal) {
    check(`${what}: refused`, r.status === 1 && !fs.existsSync(out), `exit status ${r.status}`);
    check(`${what}: says why`, refusal.test(r.stderr), r.stderr.trim());
  } else {
    check(`${what}: bundled`, r.status === 0 && fs.existsSync(out), r.stderr.trim());
  }
}

// The worker's text, run as the worker runs it, gives the reader's script
// as the file has it.
{
  const dir = fs.mkdtempSync(path.join(work, 'reader-'));
  for (const [name, text] of Object.entries(FILES)) fs.writeFileSync(path.join(dir, name), text);
  const out = path.join(dir, 'deckview.html');
  const args = ['--page', 'app.js', '--worker', 'deckview.js', 'reader.js', 'worker.js', '--reader', 'reader.js'];
  const r = spawnSync(process.execPath, [bundler, out, dir, ...args], { encoding: 'utf8' });
  check('with a reader: bundled', r.status === 0, r.stderr.trim());
  const html = r.status === 0 ? fs.readFileSync(out, 'utf8') : '';
  const worker = /<script type="text\/plain" id="deckview-worker">\n([\s\S]*?)<\/script>/.exec(html);
  check("with a reader: the worker's text", worker !== null);
  if (worker) {
    const scope = { self: { addEventListener: () => {} }, atob: (b) => Buffer.from(b, 'base64').toString('latin1'), Uint8Array };
    const source = vm.runInNewContext(`${worker[1]}\ndeckviewReaderSource;`, scope);
    check("with a reader: the reader's script as it is", source === FILES['reader.js'], JSON.stringify(source));
  }
}

if (failures > 0) {
  console.log(`${failures} check(s) failed`);
  process.exit(1);
}
console.log('bundle.js refuses what would break deckview.html in a browser, and says why');
