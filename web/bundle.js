// Makes deckview.html: the page, its styles, its scripts, the worker and the
// WebAssembly module in one file that opens from disk (file://), with no
// server and nothing beside it.
//
// - The style sheet and each page script become inline <style> and <script>
//   elements, allowed by the Content-Security-Policy through their sha256
//   hashes, computed here: never 'unsafe-inline'.
// - The worker's scripts, in their load order, become the text of one
//   non-executing <script type="text/plain" id="deckview-worker">; a small
//   inline script turns it into a Blob URL (deckviewWorkerURL), from which the
//   page starts its worker. worker.js imports its scripts only when
//   createDeckview is not there yet, so in the bundle it imports nothing.
// - The reader's script (--reader), one of the worker's, is in the worker's
//   text a second time, as the string deckviewReaderSource, from which the
//   worker starts its reader (a worker of its own) as a Blob URL.
// - The module's bytes go into the worker's text in base64, and
//   createDeckview is wrapped so that it instantiates them (wasmBinary): no
//   fetch, nothing read from anywhere.
// - A breach of the policy in the worker is written on the console as an
//   error (Chromium reports it to no one else), as a breach in the page is.
// - The policy keeps every directive of index.html; only 'self' changes,
//   since a page opened from disk has no origin of its own to load from:
//   script-src and style-src take the hashes, worker-src takes blob:, and
//   elsewhere it goes.
//
// usage: node bundle.js OUT.html DIR --page SCRIPT... --worker SCRIPT... [--reader SCRIPT]
//   DIR holds index.html, deckview.css, the scripts and deckview.wasm (the
//   build's web/ folder). Every <script src> and style sheet of index.html
//   must be one of those named, so a page file added in one place only
//   fails here, not in a user's browser.
'use strict';

const fs = require('fs');
const path = require('path');
const crypto = require('crypto');

function fail(message) {
  console.error('bundle.js: ' + message);
  process.exit(1);
}

function parseArgs(argv) {
  const [out, dir, ...rest] = argv;
  const lists = { '--page': [], '--worker': [], '--reader': [] };
  let list = null;
  for (const a of rest) {
    if (a in lists) list = lists[a];
    else if (list) list.push(a);
    else fail(`unexpected argument: ${a}`);
  }
  if (!out || !dir || lists['--page'].length === 0 || lists['--worker'].length === 0 || lists['--reader'].length > 1) {
    fail('usage: node bundle.js OUT.html DIR --page SCRIPT... --worker SCRIPT... [--reader SCRIPT]');
  }
  const [reader = null] = lists['--reader'];
  if (reader && !lists['--worker'].includes(reader)) fail(`the reader's script ${reader} is none of the worker's scripts`);
  return { out, dir, page: lists['--page'], worker: lists['--worker'], reader };
}

// Text that goes inside a <script> or <style> element as it is: the HTML
// parser ends the element at its closing tag and treats "<!--" specially,
// and neither can be escaped there.
function rawText(name, text, element) {
  const bad = new RegExp(`</${element}|<!--`, 'i').exec(text);
  if (bad) fail(`${name} holds "${bad[0]}", which cannot stand inside an inline <${element}>`);
  return text;
}

const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;

// The policy of index.html with 'self' replaced, directive by directive.
function policy(csp, sources) {
  return csp
    .trim()
    .split(/\s*;\s*/)
    .filter(Boolean)
    .map((directive) => {
      const [name, ...values] = directive.split(/\s+/);
      const own = values.includes("'self'") ? sources[name] || [] : [];
      const kept = values.filter((v) => v !== "'self'");
      return [name, ...own, ...kept].join(' ');
    })
    .join('; ');
}

function main() {
  const { out, dir, page, worker, reader } = parseArgs(process.argv.slice(2));
  const read = (name) => {
    try {
      return fs.readFileSync(path.join(dir, name), 'utf8');
    } catch (e) {
      return fail(`${name}: ${e.message}`);
    }
  };
  let html = read('index.html');

  // The page's own files out of the head: what index.html loads must be
  // exactly what was named.
  const loaded = [];
  html = html.replace(/^[ \t]*<script src="([^"]+)" defer><\/script>\n/gm, (_, name) => {
    loaded.push(name);
    return '';
  });
  if (loaded.join(' ') !== page.join(' ')) {
    fail(`index.html loads ${loaded.join(' ') || 'no script'}, the page's scripts are ${page.join(' ')}`);
  }
  const sheets = [];
  html = html.replace(/^[ \t]*<link rel="stylesheet" href="([^"]+)">\n/gm, (_, name) => {
    sheets.push(name);
    return '';
  });
  if (/<script src|<link rel="stylesheet"/.test(html)) fail('index.html loads a file in a way bundle.js does not know');

  const css = rawText('the style sheets', sheets.map(read).join('\n'), 'style');
  const wasm = fs.readFileSync(path.join(dir, 'deckview.wasm'));
  const workerText = rawText(
    "the worker's scripts",
    [
      // session.js and worker.js are strict each: joined in one script, one
      // directive at its top keeps them so, and makes the module's code
      // strict too (the browser tests run it so).
      "'use strict';",
      '// A breach of the page\'s policy here is an error on the console, as it is in the page.',
      "self.addEventListener('securitypolicyviolation', (e) => console.error(`deckview's worker: ${e.violatedDirective} refused ${e.blockedURI}`));",
      '// deckview.wasm, in base64: createDeckview instantiates these bytes and fetches nothing.',
      `const deckviewWasm = Uint8Array.from(atob('${wasm.toString('base64')}'), (c) => c.charCodeAt(0));`,
      ...worker.map((name) => {
        const text = read(name);
        if (name === reader) return `${text}\nconst deckviewReaderSource = ${JSON.stringify(text)};\n`;
        if (name !== 'deckview.js') return text;
        return `${text}\ncreateDeckview = ((create) => (options) => create({ ...options, wasmBinary: deckviewWasm }))(createDeckview);\n`;
      }),
    ].join('\n'),
    'script',
  );
  const starter =
    "// The worker's source is the text of #deckview-worker: started from a Blob URL, it needs no file beside the page.\n" +
    "const deckviewWorkerURL = URL.createObjectURL(new Blob([document.getElementById('deckview-worker').textContent], { type: 'text/javascript' }));\n";
  const scripts = [starter, ...page.map(read)].map((text, i) => rawText(i === 0 ? 'the worker starter' : page[i - 1], text, 'script'));

  const match = /(<meta http-equiv="Content-Security-Policy"\s+content=")([^"]*)(">)/.exec(html);
  if (!match) fail('index.html has no Content-Security-Policy');
  const csp = policy(match[2], {
    'script-src': scripts.map(hash),
    'style-src': [hash(css)],
    'worker-src': ['blob:'],
  });
  if (/unsafe-inline|'self'/.test(csp)) fail(`the policy would be too loose: ${csp}`);
  html = html.replace(match[0], () => match[1] + csp + match[3]);

  // Styles at the end of the head; the scripts at the end of the body, where
  // the document they work on has been read (as "defer" did).
  html = html.replace('</head>', () => `<style>${css}</style>\n</head>`);
  const body =
    `<script type="text/plain" id="deckview-worker">\n${workerText}</script>\n` +
    scripts.map((text) => `<script>${text}</script>\n`).join('');
  if (!html.includes('</body>')) fail('index.html has no </body>');
  html = html.replace('</body>', () => body + '</body>');

  fs.writeFileSync(out + '.tmp', html);
  fs.renameSync(out + '.tmp', out);
}

main();
