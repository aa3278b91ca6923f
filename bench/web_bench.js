// deckview's figures, in headless Chromium and Firefox through deckview.html
// opened from disk (file://), as a user opens it and then a deck (run by
// bench/web, which builds and makes the decks):
//   - the time until a deck of a million records is checked and indexed,
//     as a ratio to the fastest read of that File the browser offers, timed
//     in the same page (a BYOB reader of File.stream() into one reused 1 MiB
//     buffer, doing nothing with the bytes), and to deckaudit plus deckprint
//     on the same deck, all timed in the same run (medians);
//   - the tab's memory (proportional set size of the browser's content
//     processes, where the page and its worker run), sampled every 100 ms
//     while a deck of 1 GiB is checked and indexed and for 3 s after, its
//     highest against the highest with a deck of one record; and the same
//     for a text card file of 30,000,000 short lines (60 MB), against the
//     1 GiB deck's;
//   - the index's bytes per listing line, as the page tells them.
// Chromium is driven by playwright-core, Firefox (firefox-esr) by
// puppeteer-core over WebDriver BiDi.
//
// usage: node bench/web_bench.js BUILD-WEB-DIR NATIVE-BIN-DIR BIG-DECK GIB-DECK ONE-RECORD-DECK TEXT-CARDS [RUNS] [BROWSERS] [PARTS]
//        BROWSERS: chromium,firefox (the default) or one of them
//        PARTS: time,memory (the default) or one of them
'use strict';

const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { pathToFileURL } = require('url');

const modules = path.join(__dirname, '..', 'web', 'node_modules');
const [webDir, binDir, bigDeck, gibDeck, oneDeck, textCards, runsArg, browsersArg, partsArg] = process.argv.slice(2);
const RUNS = Number(runsArg || 3);
const BROWSERS = (browsersArg || 'chromium,firefox').split(',');
const PARTS = (partsArg || 'time,memory').split(',');
const TARGET_READ = 1.2; // x the browser's fastest read of the File
const TARGET_NATIVE = 2; // x deckaudit + deckprint
const TARGET_MEMORY = 64 * 1048576; // more than with a deck of one record

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function nativeSeconds(deck) {
  const t0 = process.hrtime.bigint();
  for (const program of ['deckaudit', 'deckprint']) {
    const r = spawnSync(path.join(binDir, program), [deck], { stdio: ['ignore', 'ignore', 'ignore'] });
    if (r.error) throw r.error;
  }
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

// Proportional set size of the content processes below process `root`
// (the browser's renderers, where the page and its worker run), in bytes.
function contentPss(root, isContent) {
  let total = 0;
  // A process's children, whichever of its threads started them (Firefox
  // starts its content processes from a thread of its own).
  const children = (pid) => {
    const out = [];
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch (e) {
      // The process has gone.
    }
    for (const task of tasks) {
      try {
        out.push(...fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean));
      } catch (e) {
        // The thread has gone.
      }
    }
    return out;
  };
  const walk = (pid) => {
    for (const child of children(pid)) {
      try {
        const cmdline = fs.readFileSync(`/proc/${child}/cmdline`, 'utf8');
        if (isContent(cmdline)) {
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

// The two browsers behind one small interface: goto, choose a file, wait
// for a condition in the page, evaluate in the page.
const drivers = {
  async chromium() {
    const { chromium } = require(path.join(modules, 'playwright-core'));
    const browser = await chromium.launch({
      executablePath: process.env.DECKVIEW_CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.log('page error: ' + e.message));
    return {
      goto: (url) => page.goto(url),
      choose: (file) => page.setInputFiles('#file', file),
      waitFor: (fn) => page.waitForFunction(fn, null, { timeout: 0, polling: 50 }),
      evaluate: (fn) => page.evaluate(fn),
      isContent: (cmdline) => cmdline.includes('--type=renderer'),
      close: () => browser.close(),
    };
  },
  async firefox() {
    const puppeteer = require(path.join(modules, 'puppeteer-core'));
    const browser = await puppeteer.launch({
      browser: 'firefox',
      protocol: 'webDriverBiDi',
      executablePath: process.env.DECKVIEW_FIREFOX || '/usr/bin/firefox-esr',
      headless: true,
    });
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.log('page error: ' + e.message));
    return {
      goto: (url) => page.goto(url),
      choose: async (file) => (await page.$('#file')).uploadFile(file),
      waitFor: (fn) => page.waitForFunction(fn, { timeout: 0, polling: 50 }),
      evaluate: (fn) => page.evaluate(fn),
      // Content processes end their command line with their kind, "tab"
      // (those from the fork server with blanks between the arguments).
      isContent: (cmdline) => cmdline.includes('-contentproc') && /[\0 ]tab\0*$/.test(cmdline),
      close: () => browser.close(),
    };
  },
};

// deckview.html as the build makes it, opened from disk.
const pageURL = pathToFileURL(path.resolve(webDir, 'deckview.html')).href;

async function withPage(name, run) {
  const page = await drivers[name]();
  try {
    await page.goto(pageURL);
    // The page idle a moment, its engine started, as when a user chooses a file.
    await new Promise((resolve) => setTimeout(resolve, Number(process.env.IDLE_MS || 1000)));
    return await run(page);
  } finally {
    await page.close();
  }
}

// Times the page from inside: from the file input's change (the user's
// choice) until the status line first says the deck is checked and indexed,
// by the page's own clock, as the reference read is timed; the driver's
// round trips and its polling are no part of it.
function watchInPage() {
  const status = document.getElementById('status');
  const done = () =>
    /listing (reaches|stops)|cannot be read/.test(status.textContent) && / damaged(?! so far)/.test(status.textContent);
  window.benchTimes = null;
  document.getElementById('file').addEventListener('change', () => {
    window.benchTimes = { chosen: performance.now(), done: 0 };
  }, { capture: true });
  new MutationObserver(() => {
    const t = window.benchTimes;
    if (t && !t.done && done()) t.done = performance.now();
  }).observe(status, { childList: true, characterData: true, subtree: true });
}

// Opens a deck through the file input; the seconds until it is checked and
// indexed, what the page tells of its index, and the tab's memory sampled
// every 100 ms from the choice until `after` ms past the end.
async function open(page, deck, after) {
  await page.evaluate(watchInPage);
  const samples = [];
  const sample = () => samples.push(contentPss(process.pid, page.isContent));
  const sampler = setInterval(sample, 100);
  await page.choose(deck);
  await page.waitFor(() => window.benchTimes && window.benchTimes.done > 0);
  const seconds = await page.evaluate(() => (window.benchTimes.done - window.benchTimes.chosen) / 1000);
  await new Promise((resolve) => setTimeout(resolve, after));
  clearInterval(sampler);
  sample();
  const data = await page.evaluate(() => {
    const e = document.getElementById('status');
    return { ...e.dataset, text: e.textContent };
  });
  // The floor under the page's time: the browser handing over the File's
  // bytes, read once front to back by its fastest reader (a BYOB reader
  // into one reused 1 MiB buffer), with nothing done with them.
  const readSeconds = await page.evaluate(async () => {
    const t = performance.now();
    const reader = document.getElementById('file').files[0].stream().getReader({ mode: 'byob' });
    let buffer = new ArrayBuffer(1 << 20);
    for (;;) {
      const got = await reader.read(new Uint8Array(buffer));
      if (got.done) break;
      buffer = got.value.buffer;
    }
    return (performance.now() - t) / 1000;
  });
  // The same read in a worker, where the page's engine reads: the floor
  // for a page that reads off its main thread.
  const workerReadSeconds = await page.evaluate(async () => {
    const code = `onmessage = async (e) => {
      const t = performance.now();
      const reader = e.data.stream().getReader({ mode: 'byob' });
      let buffer = new ArrayBuffer(1 << 20);
      for (;;) {
        const got = await reader.read(new Uint8Array(buffer));
        if (got.done) break;
        buffer = got.value.buffer;
      }
      postMessage((performance.now() - t) / 1000);
    };`;
    const worker = new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
    const seconds = await new Promise((resolve) => {
      worker.onmessage = (e) => resolve(e.data);
      worker.postMessage(document.getElementById('file').files[0]);
    });
    worker.terminate();
    return seconds;
  });
  return {
    readSeconds,
    workerReadSeconds,
    seconds,
    peak: Math.max(...samples),
    samples: samples.length,
    indexBytes: Number(data.indexBytes),
    lines: Number(data.lines),
    memory: Number(data.memory),
    // The page's time as the worker splits it, in seconds: waiting for the
    // File's pieces, the engine on them, and of that checking and indexing.
    split: Object.fromEntries(['wait', 'feed', 'audit', 'index'].map((k) => [k, Number(data[`${k}Ms`]) / 1000])),
    text: data.text,
  };
}

async function bench(name) {
  const mb = (n) => (n / 1048576).toFixed(1) + ' MiB';
  let met = true;
  if (PARTS.includes('time')) met = (await timeBench(name)) && met;
  if (!PARTS.includes('memory')) return met;
  const one = await withPage(name, (page) => open(page, oneDeck, 3000));
  const gib = await withPage(name, (page) => open(page, gibDeck, 3000));
  const over = gib.peak - one.peak;
  console.log(`[${name}] tab memory (content processes' PSS), highest of samples every 100 ms until 3 s after done: ` +
    `one-record deck ${mb(one.peak)}; ${mb(fs.statSync(gibDeck).size)} deck ${mb(gib.peak)} ` +
    `(+${mb(over)}, target +${mb(TARGET_MEMORY)} or less; ${gib.samples} samples, checked and indexed in ${gib.seconds.toFixed(1)} s)`);
  console.log(`[${name}] decoder memory: ${mb(one.memory)} and ${mb(gib.memory)}; index of the 1 GiB deck: ` +
    `${mb(gib.indexBytes)} for ${gib.lines.toLocaleString('en')} lines`);
  // A text card file of many short lines: its cards decoded as they come,
  // a boundary noted every 1024 of them; the tab within the target of the
  // 1 GiB deck's.
  const text = await withPage(name, (page) => open(page, textCards, 3000));
  const textOver = text.peak - gib.peak;
  console.log(`[${name}] tab memory, ${mb(fs.statSync(textCards).size)} text card file of ${text.lines.toLocaleString('en')} cards: ` +
    `${mb(text.peak)} (${textOver >= 0 ? '+' : '-'}${mb(Math.abs(textOver))} against the 1 GiB deck, target +${mb(TARGET_MEMORY)} or less; ` +
    `${text.samples} samples, read in ${text.seconds.toFixed(1)} s; decoder memory ${mb(text.memory)})`);
  if (!/text, 30,000,000 records/.test(text.text)) console.log(`[${name}] the text card file read as: ${text.text}`);
  return met && over <= TARGET_MEMORY && textOver <= TARGET_MEMORY;
}

async function timeBench(name) {
  const native = [];
  const web = [];
  const reads = [];
  const workerReads = [];
  const splits = [];
  let last = null;
  for (let i = 0; i < RUNS; i++) {
    native.push(nativeSeconds(bigDeck));
    last = await withPage(name, (page) => open(page, bigDeck, 0));
    web.push(last.seconds);
    reads.push(last.readSeconds);
    workerReads.push(last.workerReadSeconds);
    splits.push(last.split);
    const s = last.split;
    console.log(`[${name}] run ${i + 1}: the page ${last.seconds.toFixed(2)} s, the BYOB read ${last.readSeconds.toFixed(2)} s ` +
      `(in a worker ${last.workerReadSeconds.toFixed(2)} s), ` +
      `deckaudit + deckprint ${native[i].toFixed(2)} s; in the worker: waiting ${s.wait.toFixed(3)} s, ` +
      `the engine ${s.feed.toFixed(3)} s (checking ${s.audit.toFixed(3)} s, indexing ${s.index.toFixed(3)} s)`);
  }
  const split = (k) => median(splits.map((s) => s[k])).toFixed(3);
  const toRead = median(web) / median(reads);
  const toNative = median(web) / median(native);
  console.log(`[${name}] checked and indexed in the page: ${median(web).toFixed(2)} s; the browser's BYOB read of the ` +
    `File: ${median(reads).toFixed(2)} s; deckaudit + deckprint: ${median(native).toFixed(2)} s   [medians of ${RUNS}]`);
  console.log(`[${name}] ratio to the BYOB read: ${toRead.toFixed(2)}x (target ${TARGET_READ}x or less); ` +
    `to deckaudit + deckprint: ${toNative.toFixed(2)}x (target ${TARGET_NATIVE}x or less); ` +
    `to the BYOB read in a worker: ${(median(web) / median(workerReads)).toFixed(2)}x`);
  console.log(`[${name}] in the worker: waiting for pieces ${split('wait')} s, the engine ${split('feed')} s ` +
    `(the copy into module memory, checking ${split('audit')} s, indexing ${split('index')} s)   [medians]`);
  console.log(`[${name}] index: ${last.indexBytes} bytes for ${last.lines} lines: ${(last.indexBytes / last.lines).toFixed(3)} bytes a line`);
  return toRead <= TARGET_READ && toNative <= TARGET_NATIVE;
}

async function main() {
  console.log(`deck: ${bigDeck} (${(fs.statSync(bigDeck).size / 160).toLocaleString('en')} records)`);
  let met = true;
  for (const name of BROWSERS) met = (await bench(name)) && met;
  process.exit(met ? 0 : 1);
}

main().catch((e) => {
  console.log(e && e.stack ? e.stack : String(e));
  process.exit(2);
});
