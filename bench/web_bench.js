// deckview's figures, in headless Chromium through the page as a user opens
// a deck (run by bench/web, which builds and makes the decks):
//   - the time until a deck of a million records is checked and indexed,
//     as a ratio to deckaudit plus deckprint on the same deck, timed in the
//     same run (medians);
//   - the tab's memory (proportional set size of the browser's renderer
//     processes, where the page and its worker run) with a deck of 1 GiB
//     open and done, against a deck of one record;
//   - the index's bytes per listing line, as the page tells them.
//
// usage: node bench/web_bench.js BUILD-WEB-DIR NATIVE-BIN-DIR BIG-DECK GIB-DECK ONE-RECORD-DECK [RUNS]
'use strict';

const fs = require('fs');
const path = require('path');
const http = require('http');
const { spawnSync } = require('child_process');
const { chromium } = require(path.join(__dirname, '..', 'web', 'node_modules', 'playwright-core'));

const [webDir, binDir, bigDeck, gibDeck, oneDeck, runsArg] = process.argv.slice(2);
const RUNS = Number(runsArg || 3);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

function serve() {
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://x').pathname.slice(1) || 'index.html';
    const file = path.join(webDir, path.basename(name));
    if (!fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function nativeSeconds(deck) {
  const t0 = process.hrtime.bigint();
  for (const program of ['deckaudit', 'deckprint']) {
    const r = spawnSync(path.join(binDir, program), [deck], { stdio: ['ignore', 'ignore', 'ignore'] });
    if (r.error) throw r.error;
  }
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

// Proportional set size of the renderer processes below process `root`
// (the browser's, where the page and its worker run), in bytes.
function rendererPss(root) {
  let total = 0;
  const children = (pid) => {
    try {
      return fs
        .readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8')
        .trim()
        .split(/\s+/)
        .filter(Boolean);
    } catch (e) {
      return [];
    }
  };
  const walk = (pid) => {
    for (const child of children(pid)) {
      try {
        const cmdline = fs.readFileSync(`/proc/${child}/cmdline`, 'utf8');
        if (cmdline.includes('--type=renderer')) {
          const rollup = fs.readFileSync(`/proc/${child}/smaps_rollup`, 'utf8');
          total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]) * 1024;
        }
      } catch (e) {
        // The process has gone.
      }
      walk(child);
    }
  };
  walk(root);
  return total;
}

async function withPage(run) {
  const server = await serve();
  const browser = await chromium.launch({
    executablePath: process.env.DECKVIEW_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      // gc() for the memory figure after a collection.
      '--js-flags=--expose-gc'],
  });
  try {
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.log('page error: ' + e.message));
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    // The browser is this process's child: its renderers are found below it.
    return await run(page, process.pid);
  } finally {
    await browser.close();
    server.close();
  }
}

// Opens a deck through the file input; the seconds until it is checked and
// indexed, and what the page tells of its index and memory then.
async function open(page, deck) {
  const t0 = process.hrtime.bigint();
  await page.setInputFiles('#file', deck);
  await page.waitForFunction(
    () => {
      const s = document.getElementById('status').textContent;
      return /listing (reaches|stops)|cannot be read/.test(s) && / damaged(?! so far)/.test(s);
    },
    null,
    { timeout: 0, polling: 50 }
  );
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const data = await page.$eval('#status', (e) => ({ ...e.dataset, text: e.textContent }));
  // The floor under the page's time: the browser handing over the File's
  // bytes, read once front to back in its fastest way, with nothing done
  // with them.
  const readSeconds = await page.evaluate(async () => {
    const t = performance.now();
    const reader = document.getElementById('file').files[0].stream().getReader();
    for (;;) if ((await reader.read()).done) break;
    return (performance.now() - t) / 1000;
  });
  return { readSeconds, seconds, indexBytes: Number(data.indexBytes), lines: Number(data.lines), memory: Number(data.memory), text: data.text };
}

async function main() {
  const mb = (n) => (n / 1048576).toFixed(1) + ' MiB';
  console.log(`deck: ${bigDeck} (${(fs.statSync(bigDeck).size / 160).toLocaleString('en')} records)`);
  const native = [];
  const web = [];
  const reads = [];
  let last = null;
  for (let i = 0; i < RUNS; i++) {
    native.push(nativeSeconds(bigDeck));
    last = await withPage((page) => open(page, bigDeck));
    web.push(last.seconds);
    reads.push(last.readSeconds);
  }
  const ratio = median(web) / median(native);
  console.log(`checked and indexed in the page: ${median(web).toFixed(2)} s; deckaudit + deckprint: ${median(native).toFixed(2)} s`);
  console.log(`ratio: ${ratio.toFixed(2)}x (target 3x or less)   [medians of ${RUNS}]`);
  console.log(`the browser reading the File alone, doing nothing with it: ${median(reads).toFixed(2)} s, ` +
    `${(median(reads) / median(native)).toFixed(2)}x deckaudit + deckprint`);
  console.log(`index: ${last.indexBytes} bytes for ${last.lines} lines: ${(last.indexBytes / last.lines).toFixed(3)} bytes a line`);

  const memoryWith = async (deck) =>
    withPage(async (page, pid) => {
      const r = await open(page, deck);
      await page.waitForTimeout(1000);
      const soon = rendererPss(pid);
      // Blocks already dropped may wait for the collector a while: the
      // figure again once the page and its worker have collected.
      for (const w of page.workers()) await w.evaluate(() => self.gc());
      await page.evaluate(() => window.gc());
      await page.waitForTimeout(2000);
      return { soon, pss: rendererPss(pid), ...r };
    });
  const one = await memoryWith(oneDeck);
  const gib = await memoryWith(gibDeck);
  console.log(`tab memory (renderer PSS), 1 s after done: one-record deck ${mb(one.soon)}; ` +
    `${mb(fs.statSync(gibDeck).size)} deck ${mb(gib.soon)} (+${mb(gib.soon - one.soon)})`);
  console.log(`tab memory after a collection: one-record deck ${mb(one.pss)}; ${mb(fs.statSync(gibDeck).size)} deck ` +
    `${mb(gib.pss)} (+${mb(gib.pss - one.pss)}); the 1 GiB deck was checked and indexed in ${gib.seconds.toFixed(1)} s`);
  console.log(`decoder memory: ${mb(one.memory)} and ${mb(gib.memory)}; index of the 1 GiB deck: ${mb(gib.indexBytes)} for ${gib.lines.toLocaleString('en')} lines`);
  process.exit(ratio <= 3 ? 0 : 1);
}

main().catch((e) => {
  console.log(e && e.stack ? e.stack : String(e));
  process.exit(2);
});
