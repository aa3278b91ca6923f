// deckview as a user meets it: deckview.html copied alone into a folder
// with a blank in its name and opened from disk (file://), or the build's
// web/ folder served over HTTP, in a real browser (drivers.js: the system's
// Chromium or Firefox), a deck opened through the file input. Checks what
// the page shows and saves against the native programs, a deck of Hollerith
// cards (in two codes), a deck over 4 GiB,
// files that are not decks, a deck whose text is markup, the keyboard and a
// narrow window. Any console error, page error, dialog, request for anything
// but the page itself (or its own files, served), blob: and data:, or breach
// of its Content-Security-Policy in the page or the worker fails the test.
// Every list shows its rows, whenever and however a deck is opened. Writes,
// when asked, a screenshot of each state into SHOTS-DIR: a sound deck
// (sound.png), a damaged one (damaged.png), a card file (card-file.png), a
// comparison (comparison.png) and a file that is not a deck (not-a-deck.png).
//
// usage: node browser_test.js chromium|firefox file|served BUILD-WEB-DIR NATIVE-BIN-DIR EXAMPLES-DIR [SHOTS-DIR]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { spawnSync } = require('child_process');
const { pathToFileURL } = require('url');
const drivers = require('./drivers.js');
const { nativeMissing } = require('./native.js');
const { Protocol } = require('../protocol.js');
const RECORD = Protocol.deck.recordBytes;

const [browserName, mode] = process.argv.slice(2, 4);
const [webDir, binDir, examplesDir, shots] = process.argv.slice(4).map((a) => path.resolve(a));
if (!drivers.BROWSERS[browserName] || !['file', 'served'].includes(mode) || !examplesDir) {
  console.log('usage: node browser_test.js chromium|firefox file|served BUILD-WEB-DIR NATIVE-BIN-DIR EXAMPLES-DIR [SHOTS-DIR]');
  process.exit(2);
}

// The programs the page is compared with must be there: without them this
// is a failure, not a skip.
const noNative = nativeMissing(binDir, ['deckprint', 'deckaudit', 'deckpunch', 'deckdiff', 'deckconvert']);
if (noNative) {
  console.log('FAIL: ' + noNative);
  process.exit(1);
}
const bundled = path.join(webDir, 'deckview.html');
if (mode === 'file' && !fs.existsSync(bundled)) {
  console.log(`FAIL: no ${bundled} (cmake --build --preset web makes it)`);
  process.exit(1);
}
// Without the browser or its driver the test is skipped (77), unless
// DECKVIEW_REQUIRE_BROWSER is set, as CI sets it: then that is a failure.
const noBrowser = drivers.missing(browserName);
if (shots) fs.mkdirSync(shots, { recursive: true });
if (noBrowser) {
  console.log(`${process.env.DECKVIEW_REQUIRE_BROWSER ? 'FAIL' : 'SKIP'}: ${noBrowser}`);
  process.exit(process.env.DECKVIEW_REQUIRE_BROWSER ? 1 : 77);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'deckview-browser-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

function native(program, args, input, cwd) {
  const r = spawnSync(path.join(binDir, program), args, { input, cwd, maxBuffer: 1 << 28 });
  if (r.error) throw r.error;
  return r.stdout;
}

// The page's own files, served as a static server would serve them.
const PAGE_FILES = ['index.html', 'protocol.js', 'app.js', 'deckview.css', 'worker.js', 'session.js', 'reader.js', 'deckview.js', 'deckview.wasm'];
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
function serve() {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname.slice(1)) || 'index.html';
    if (!PAGE_FILES.includes(name)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(name)] });
    res.end(fs.readFileSync(path.join(webDir, name)));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Where the page is opened from, and which requests are its own.
async function pageToOpen() {
  if (mode === 'file') {
    const folder = path.join(work, 'a folder with blanks');
    fs.mkdirSync(folder);
    fs.copyFileSync(bundled, path.join(folder, 'deckview.html'));
    const url = pathToFileURL(path.join(folder, 'deckview.html')).href;
    return { url, own: (u) => u === url, close: () => {} };
  }
  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    url: origin + '/index.html',
    own: (u) => u.startsWith(origin + '/') && PAGE_FILES.includes(new URL(u).pathname.slice(1)),
    close: () => server.close(),
  };
}

let failures = 0;
function check(what, ok, detail) {
  if (ok) return;
  failures++;
  console.log(`FAIL: ${what}${detail !== undefined ? ': ' + detail : ''}`);
}

// Column values of record n of a deck file.
function columns(deck, n) {
  const cols = [];
  for (let k = 0; k < 80; k++) cols.push((deck[(n - 1) * RECORD + 2 * k] | (deck[(n - 1) * RECORD + 2 * k + 1] << 8)) >> 4);
  return cols;
}
// The holes a card should show: "column/row" for each set bit, rows 12, 11,
// 0, 1..9 for bits 11 down to 0.
const ROWS = ['12', '11', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'];
function holesOf(cols) {
  const holes = [];
  cols.forEach((v, k) => ROWS.forEach((row, r) => (v >> (11 - r)) & 1 && holes.push(`${k + 1}/${row}`)));
  return holes.sort();
}

// deckaudit's output from the first line about record 8 on (the last record).
const fromRecord8 = (text) => text.slice(text.indexOf('Record 8 '));

// A deck of Hollerith cards, punched here: each line's characters as
// punches in the 026 FORTRAN code (letters, digits, blank and the few signs
// below), and a column punched 12-11-0, which is no character of any code.
function cardsDeck(lines) {
  const row = (r) => (r === 12 ? 1 << 11 : r === 11 ? 1 << 10 : 1 << (9 - r));
  const punches = { ' ': [], '+': [12], '.': [12, 8, 3], ',': [0, 8, 3], '=': [8, 3], '-': [11], '?': [12, 11, 0] };
  for (let d = 0; d <= 9; d++) punches[String(d)] = [d];
  for (let d = 1; d <= 9; d++) {
    punches['ABCDEFGHI'[d - 1]] = [12, d];
    punches['JKLMNOPQR'[d - 1]] = [11, d];
    if (d >= 2) punches['STUVWXYZ'[d - 2]] = [0, d];
  }
  const deck = Buffer.alloc(RECORD * lines.length);
  lines.forEach((line, n) =>
    [...line].forEach((c, k) => deck.writeUInt16LE(punches[c].reduce((v, r) => v | row(r), 0) << 4, RECORD * n + 2 * k))
  );
  return deck;
}

// The 5 GiB deck: the sample deck, then zeros (a sparse file), with copies
// of two of its records just past 4 GiB and at the very end. Its records
// past 4 GiB must be read from their own place.
const FAR = [26843546, 33554432]; // 160 * (26843546 - 1) > 2^32; the last record
function sparseDeck(file, sampleDeck) {
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, sampleDeck, 0, sampleDeck.length, 0);
  FAR.forEach((n, k) => fs.writeSync(fd, sampleDeck, (3 + 2 * k - 1) * RECORD, RECORD, (n - 1) * RECORD));
  fs.closeSync(fd);
}

async function main() {
  const opened = await pageToOpen();
  const downloads = path.join(work, 'downloads');
  const profile = path.join(work, 'profile');
  fs.mkdirSync(downloads);
  fs.mkdirSync(profile);
  const { page, close } = await drivers.launch(browserName, {
    downloads,
    profile,
    onEvent(kind, detail) {
      if (kind === 'request') {
        check('only the page itself, blob: and data: are requested', opened.own(detail) || /^(blob|data):/.test(detail), detail);
      } else if (kind === 'console') {
        check('no console error', detail.type !== 'error', detail.text);
        if (detail.text.startsWith('DBG')) console.log(detail.text);
      } else {
        check(`no ${kind}`, false, detail);
      }
    },
  });
  // A page loaded again: a navigation that times out (headless Firefox's,
  // now and then, over WebDriver BiDi, with the page before it still
  // reading a large deck) is said and tried once more.
  const goto = page.goto;
  page.goto = async (url, options) => {
    try {
      return await goto(url, options);
    } catch (e) {
      if (!/Navigation timeout/.test(e.message)) throw e;
      console.log(`note: loading the page again timed out (${e.message}); trying once more`);
      return goto(url, options);
    }
  };
  // A wait that times out says what the page was showing.
  const waitFor = page.waitFor;
  page.waitFor = async (...args) => {
    try {
      return await waitFor(...args);
    } catch (e) {
      const shown = await page
        .evaluate(() => ({
          status: document.getElementById('status').textContent,
          notice: document.querySelector('#notice .text').textContent,
          said: (window.statusLog || []).slice(-8),
        }))
        .catch(() => null);
      e.message += `\nthe page showed: ${JSON.stringify(shown)}`;
      e.stack = `${e.message}\n${e.stack}`;
      throw e;
    }
  };
  try {
    // Breaches of the policy in the page; the worker of deckview.html
    // writes its own on the console as errors. And every text the status
    // line shows, in order, however soon the next replaces it: the test
    // waits on what the page said, never on time.
    await page.addInitScript(() => {
      window.violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
      window.statusLog = [];
      document.addEventListener('DOMContentLoaded', () => {
        const line = document.getElementById('status');
        new MutationObserver((changes) => {
          for (const change of changes) for (const node of change.addedNodes) window.statusLog.push(node.textContent);
        }).observe(line, { childList: true });
      });
    });
    await page.goto(opened.url);

    // The policy: nothing from anywhere, inline code only by its hash.
    const csp = await page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]').content);
    const directives = new Map(csp.split(';').map((d) => d.trim().split(/\s+/)).map(([name, ...values]) => [name, values]));
    const loose = csp.match(/'unsafe-inline'|'unsafe-eval'|\*|https?:|file:/g);
    check('the policy allows nothing by default and no connection', `${directives.get('default-src')}` === "'none'" && `${directives.get('connect-src')}` === "'none'", csp);
    check('the policy allows no inline code but by hash, nothing from any place', !loose, loose);
    if (mode === 'file') {
      const scripts = directives.get('script-src') || [];
      check('scripts by hash and the module, nothing else', scripts.length > 1 && scripts.every((v) => /^'sha256-[A-Za-z0-9+/]+=*'$/.test(v) || v === "'wasm-unsafe-eval'"), scripts);
      check('the worker from a Blob only', `${directives.get('worker-src')}` === 'blob:', directives.get('worker-src'));
    }

    const text = (selector) => page.evaluate((s) => document.querySelector(s).textContent, selector);
    const status = () => text('#status');
    // Until the status line says that the deck `name` is checked and indexed.
    const waitDone = (name) =>
      page.waitFor((n) => {
        const s = document.getElementById('status').textContent;
        return s.startsWith(`${n}: `) && /listing (reaches|stops)|cannot be read/.test(s) && /damaged(?! so far)/.test(s);
      }, name);
    // Save: the download, once the page has said how many bytes it saved
    // ("Saved NAME (N bytes)." on the status line, after the click).
    const save = async (selector, name) => {
      const from = await page.evaluate(() => window.statusLog.length);
      const said = ([n, f]) => window.statusLog.slice(f).find((t) => t.startsWith(`Saved ${n} (`));
      return page.save(selector, name, async () => {
        await page.waitFor(said, [name, from]);
        const text = await page.evaluate(said, [name, from]);
        return Number(/\(([\d,]+) bytes?\)\.$/.exec(text)[1].replace(/,/g, ''));
      });
    };
    const texts = (selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), selector);
    const shownLines = () => texts('#listing .row .text');
    const count = (selector) => page.evaluate((s) => document.querySelectorAll(s).length, selector);
    const hidden = (selector) => page.evaluate((s) => document.querySelector(s).hidden, selector);
    const cardHoles = () =>
      page.evaluate(() => [...document.querySelectorAll('#card rect.hole')].map((r) => `${r.dataset.column}/${r.dataset.row}`).sort());
    const gotoRecord = (n) =>
      page.evaluate((v) => {
        const field = document.getElementById('goto-record');
        field.value = String(v);
        field.dispatchEvent(new Event('change', { bubbles: true }));
      }, n);

    // Every list shows its rows whenever its pane shows and it has some:
    // decks of 10, 5,000 and about 1.5 million records, each opened as a
    // person opens one, while the page is still starting, once it has
    // settled, and while another deck is still being read; then with the
    // Cards, the Layout, a filter and a comparison changed. The rows in view
    // are counted: as many as the pane holds, or all the list has.
    const rowsInView = () =>
      page.evaluate(() =>
        Object.fromEntries(
          ['records', 'listing'].map((id) => {
            const list = document.getElementById(id);
            const box = list.getBoundingClientRect();
            const rows = [...list.querySelectorAll('.row')].filter((r) => {
              const b = r.getBoundingClientRect();
              return b.height > 0 && b.bottom > box.top && b.top < box.bottom;
            });
            return [id, { rows: rows.length, holds: rows.length ? Math.floor(list.clientHeight / rows[0].offsetHeight) : 0 }];
          })
        )
      );
    // Until both lists show min(what the pane holds, `want` of each); a list
    // still blank after a generous while is a failure (the deck is there).
    const expectRows = async (what, want) => {
      const full = (w) =>
        ['records', 'listing'].every((id) => {
          const list = document.getElementById(id);
          const box = list.getBoundingClientRect();
          const rows = [...list.querySelectorAll('.row')].filter((r) => {
            const b = r.getBoundingClientRect();
            return b.height > 0 && b.bottom > box.top && b.top < box.bottom;
          });
          return rows.length > 0 && rows.length >= Math.min(w[id], Math.floor(list.clientHeight / rows[0].offsetHeight));
        });
      try {
        await waitFor(full, want, { timeout: 15000 });
      } catch (e) {
        check(`${what}: every list shows its rows`, false, JSON.stringify(await rowsInView()));
      }
    };
    const listsDir = path.join(work, 'lists');
    fs.mkdirSync(listsDir);
    const sampleText = fs.readFileSync(path.join(examplesDir, 'sample.txt'), 'latin1');
    const punched = (name, text, args = []) => {
      const file = path.join(listsDir, name);
      fs.writeFileSync(file, native('deckpunch', args, text));
      return { file, name, records: fs.statSync(file).size / RECORD };
    };
    const ten = punched('ten.deck', sampleText + sampleText.split('\n').slice(0, 8).join('\n') + '\n');
    const thousands = punched('thousands.deck', sampleText, ['--repeat', '690']);
    const million = punched('million.deck', sampleText, ['--repeat', '205000']);
    check('the decks are of 10, about 5,000 and about 1.5 million records', ten.records === 10 && Math.abs(thousands.records - 5000) < 100 && Math.abs(million.records - 1.5e6) < 2e4,
      [ten.records, thousands.records, million.records]);
    for (const d of [ten, thousands, million]) d.lines = d === million ? Infinity : native('deckprint', [d.file]).toString('latin1').split('\n').length - 1;
    const millionAgain = path.join(listsDir, 'million-again.deck');
    fs.linkSync(million.file, millionAgain);
    const ready = () => page.waitFor(() => document.body.dataset.decoder === 'ready');
    // The page chooses `second` itself (through the file input) when its
    // status line first says how far the read of `first` has got: the
    // choice falls inside that read on any machine.
    const openWhileReading = async (first, second) => {
      await page.evaluate(() => {
        const input = document.createElement('input');
        input.type = 'file';
        input.id = 'test-next';
        input.hidden = true;
        document.body.append(input);
      });
      await page.setFiles('#test-next', second);
      await page.evaluate((name) => {
        window.nextChosen = null;
        const line = document.getElementById('status');
        const observer = new MutationObserver(() => {
          if (!(line.textContent.startsWith(name + ': ') && / so far/.test(line.textContent))) return;
          observer.disconnect();
          window.nextChosen = line.textContent;
          const file = document.getElementById('file');
          file.files = document.getElementById('test-next').files;
          file.dispatchEvent(new Event('change', { bubbles: true }));
        });
        observer.observe(line, { childList: true });
      }, path.basename(first));
      await page.setFiles('#file', first);
      await page.waitFor(() => window.nextChosen !== null);
      await page.evaluate(() => document.getElementById('test-next').remove());
    };
    // Shown in full: its rows, and its first card without a click.
    const expectShown = async (what, d) => {
      if (d !== million) await waitDone(d.name);
      await expectRows(what, { records: d.records, listing: d.lines });
      await waitFor(() => /^Record 1:/.test(document.getElementById('card-summary').textContent) && document.querySelector('#card svg'), undefined, { timeout: 15000 }).catch(async () =>
        check(`${what}: the first card is shown`, false, await text('#card-summary'))
      );
    };
    for (const d of [ten, thousands, million]) {
      await page.goto(opened.url, { early: true });
      await page.setFiles('#file', d.file);
      await expectShown(`${d.name} opened while the page starts`, d);
      await page.goto(opened.url);
      await ready();
      await page.setFiles('#file', d.file);
      await expectShown(`${d.name} opened once the page has settled`, d);
      await openWhileReading(millionAgain, d.file);
      await expectShown(`${d.name} opened while another deck is read`, d);
    }
    // The Cards chooser: the ten records read as Hollerith cards in 026f, then as a deck again.
    const chooseIn = (id, value) =>
      page.evaluate(([i, v]) => {
        const chooser = document.getElementById(i);
        chooser.value = v;
        chooser.dispatchEvent(new Event('change', { bubbles: true }));
      }, [id, value]);
    // Until the status line has said, since it had said `from` things, that
    // the deck `name` is checked and indexed.
    const saidSoFar = () => page.evaluate(() => window.statusLog.length);
    const doneSince = (name, from) =>
      page.waitFor(([n, f]) => window.statusLog.slice(f).some((t) => t.startsWith(`${n}: `) && /listing (reaches|stops)|cannot be read/.test(t) && /damaged(?! so far)/.test(t)), [name, from]);
    await page.setFiles('#file', ten.file);
    await waitDone(ten.name);
    for (const [code, lines] of [['026f', ten.records], ['', ten.lines], ['029', ten.records]]) {
      const from = await saidSoFar();
      await chooseIn('code', code);
      await doneSince(ten.name, from);
      await expectRows(`${ten.name} in Cards "${code || 'column binary'}"`, { records: ten.records, listing: lines });
    }
    // The Layout chooser: a cbn file as identified, read again as cbn, and as identified again.
    const tenCbn = path.join(listsDir, 'ten.cbn');
    fs.writeFileSync(tenCbn, native('deckconvert', ['-t', 'cbn', ten.file]));
    for (const layout of ['', 'cbn', 'auto']) {
      const from = await saidSoFar();
      if (layout) await chooseIn('layout', layout);
      else await page.setFiles('#file', tenCbn);
      await doneSince('ten.cbn', from);
      check(`ten.cbn in the layout ${layout || 'as identified'}: read as cbn`, /^ten\.cbn: cbn, 10 records · /.test(await status()), await status());
      await expectRows(`ten.cbn in the layout ${layout || 'as identified'}`, { records: ten.records, listing: ten.lines });
    }
    // A filter, on and off.
    await page.setFiles('#file', path.join(examplesDir, 'damaged.deck'));
    await waitDone('damaged.deck');
    for (const [records, label] of [[4, 'on'], [8, 'off']]) {
      await page.click('#damaged-only');
      await expectRows(`damaged.deck with "Damaged records only" ${label}`, { records, listing: 20 });
    }

    // A sound deck: its listing, a line chosen and its card.
    const sample = path.join(examplesDir, 'sample.deck');
    const sampleDeck = fs.readFileSync(sample);
    await page.setFiles('#file', sample);
    await waitDone('sample.deck');
    const want = native('deckprint', [sample]).toString('latin1').split('\n').slice(0, -1);
    await page.waitFor(() => document.querySelectorAll('#listing .row').length > 5);
    const lines = await shownLines();
    check('the listing shows deckprint\'s lines', lines.length > 5 && lines.every((l, i) => l === want[i]), JSON.stringify(lines.slice(0, 3)));
    await page.click('#listing .row');
    await page.waitFor(() => document.querySelector('#card svg'));
    check('line 1 shows record 1', /^Record 1:/.test(await text('#card-summary')));
    check('the card of record 1 has its holes', JSON.stringify(await cardHoles()) === JSON.stringify(holesOf(columns(sampleDeck, 1))));
    if (shots) await page.screenshot(path.join(shots, 'sound.png'));

    // The keyboard: arrows in the listing, "/" to search.
    await page.evaluate(() => document.getElementById('listing').focus());
    await page.press('ArrowDown');
    await page.press('ArrowDown');
    check('arrows move the chosen line', (await text('#listing [aria-selected=true] .gutter')) === '3');
    await page.press('/');
    check('"/" goes to the search field', await page.evaluate(() => document.activeElement.id === 'search'));
    await page.type('HIST0200');
    await page.press('Enter');
    await page.waitFor(() => /found on line/.test(document.getElementById('status').textContent));
    const found = await text('#listing [aria-selected=true] .text');
    check('search finds the line', found.includes('HIST0200'), found);

    // Save listing: deckprint's standard output, byte for byte.
    const saved = await save('#save-listing', 'sample.listing.txt');
    check('Save listing gives deckprint\'s output', saved.equals(native('deckprint', [sample])));

    // Save cards as: each layout the library writes (those deckconvert -t
    // takes), chosen and saved, is deckconvert -t LAYOUT's output; a layout
    // a card cannot be written in saves nothing and says why, as
    // deckconvert does.
    const writes = await page.evaluate(() => [...document.querySelectorAll('#save-layout option')].map((o) => o.value));
    const to = /the layout to write: ([^\n]*)/.exec(native('deckconvert', ['--help']).toString('utf8'));
    check('Save cards as offers the layouts deckconvert writes', to && JSON.stringify(writes) === JSON.stringify(to[1].split(/, | or /)), JSON.stringify(writes));
    for (const layout of writes) {
      await page.choose('#save-layout', layout);
      const program = spawnSync(path.join(binDir, 'deckconvert'), ['-t', layout, 'sample.deck'], { cwd: examplesDir });
      if (program.status === 0) {
        const cards = await save('#save-cards', `sample.${layout}`);
        check(`Save cards as ${layout} gives deckconvert -t ${layout}'s output`, cards.equals(program.stdout) && cards.length > 0);
      } else {
        const from = await page.evaluate(() => window.statusLog.length);
        await page.click('#save-cards');
        await page.waitFor((f) => window.statusLog.slice(f).some((t) => t.startsWith('Nothing saved: ')), from);
        const said = await page.evaluate((f) => window.statusLog.slice(f).find((t) => t.startsWith('Nothing saved: ')), from);
        check(`Save cards as ${layout} says deckconvert's reason`, `deckconvert: ${said.slice('Nothing saved: '.length)}\n` === program.stderr.toString('utf8'), said);
      }
    }

    // A big deck (400,000 records): its first lines show while it is still
    // being checked and indexed.
    // The page notes what its status line said when the first line came,
    // at that moment, however late the test looks.
    const big = path.join(work, 'big.deck');
    fs.writeFileSync(big, native('deckpunch', ['--repeat', '55000'], fs.readFileSync(path.join(examplesDir, 'sample.txt'))));
    await page.evaluate(() => {
      window.firstLines = null;
      const rows = document.querySelector('#listing .rows');
      let emptied = false;
      const observer = new MutationObserver(() => {
        emptied = emptied || rows.children.length === 0;
        if (emptied && rows.children.length > 0) {
          window.firstLines = document.getElementById('status').textContent;
          observer.disconnect();
        }
      });
      observer.observe(rows, { childList: true });
    });
    await page.setFiles('#file', big);
    await page.waitFor(() => window.firstLines !== null);
    const early = await page.evaluate(() => window.firstLines);
    check('the first lines show before the deck is checked', /^big\.deck: .*so far/.test(early), early);
    check('they are the deck\'s first lines', (await shownLines())[0] === want[0]);
    await waitDone('big.deck');

    // Another deck chosen while the first is still being checked and
    // indexed: the first one's read stops, and none of its bytes or
    // progress reach the second (numbered from 100, so that a record of the
    // first read into it would fail its sequence check; its own record 1
    // does, as deckaudit says). The page itself chooses the second deck
    // (through the file input) when its status line first says how far the
    // first has got, so that the choice falls inside the first read on any
    // machine.
    const second = path.join(work, 'second.deck');
    fs.writeFileSync(second, native('deckpunch', ['--repeat', '20000', '--first-seq', '100'], fs.readFileSync(path.join(examplesDir, 'sample.txt'))));
    const secondListing = native('deckprint', ['-k', second]).toString('latin1').split('\n').slice(0, -1);
    const secondDamaged = new Set([...native('deckaudit', [second]).toString('latin1').matchAll(/^Record (\d+) /gm)].map((m) => m[1])).size;
    const secondRecords = fs.statSync(second).size / RECORD;
    const bigAgain = path.join(work, 'big-again.deck');
    fs.linkSync(big, bigAgain);
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.id = 'test-second';
      input.hidden = true;
      document.body.append(input);
    });
    await page.setFiles('#test-second', second);
    await page.evaluate(() => {
      window.secondChosen = null;
      const line = document.getElementById('status');
      const observer = new MutationObserver(() => {
        if (!/^big-again\.deck: .*so far/.test(line.textContent)) return;
        observer.disconnect();
        window.secondChosen = line.textContent;
        const file = document.getElementById('file');
        file.files = document.getElementById('test-second').files;
        file.dispatchEvent(new Event('change', { bubbles: true }));
      });
      observer.observe(line, { childList: true });
    });
    const logFrom = await page.evaluate(() => window.statusLog.length);
    await page.setFiles('#file', bigAgain);
    await page.waitFor(() => window.secondChosen !== null);
    await waitDone('second.deck');
    await page.evaluate(() => document.getElementById('test-second').remove());
    // A line chosen and its card shown: a request answered after the
    // worker's last word on the first deck, which has come by then.
    await page.click('#listing .row');
    await page.waitFor(() => /^Record 1:/.test(document.getElementById('card-summary').textContent));
    const shown = await status();
    const expected = `second.deck: bin, ${secondRecords.toLocaleString('en')} records · ${secondDamaged} damaged · ${secondListing.length.toLocaleString('en')} listing lines · the listing reaches the end mark`;
    check('the second deck is shown as it is, nothing of the first', shown === expected, `${shown} (expected ${expected})`);
    // Nor at any moment in between: once it is chosen, the status line
    // speaks of the second deck alone, never of more lines than it has.
    const said = await page.evaluate((f) => window.statusLog.slice(f), logFrom);
    const afterChoice = said.slice(said.indexOf('Opening second.deck…'));
    const wrong = afterChoice.filter((t) => {
      if (t === 'Opening second.deck…') return false;
      const lines = /· ([\d,]+) listing lines? /.exec(t);
      return !t.startsWith(`second.deck: bin, ${secondRecords.toLocaleString('en')} records`) || !lines || Number(lines[1].replace(/,/g, '')) > secondListing.length;
    });
    check('the first deck chosen, then the second', said.includes('Opening big-again.deck…') && afterChoice.length > 1, JSON.stringify(said.slice(0, 3)));
    check('nothing of the first deck shown while the second is read', wrong.length === 0, JSON.stringify(wrong.slice(0, 2)));
    const secondShown = await shownLines();
    check('its listing is its own', secondShown.length > 5 && secondShown.every((l, i) => l === secondListing[i]), JSON.stringify(secondShown.slice(0, 2)));
    fs.rmSync(second);
    fs.rmSync(bigAgain);
    fs.rmSync(big);

    // A deck over 4 GiB: its records and first lines show while it is being
    // checked, and its records past 4 GiB are the bytes there.
    const huge = path.join(work, 'huge.deck');
    sparseDeck(huge, sampleDeck);
    await page.setFiles('#file', huge);
    await page.waitFor(() => /^huge\.deck: bin, 33,554,432 records/.test(document.getElementById('status').textContent));
    await page.waitFor(() => document.querySelectorAll('#listing .row').length > 5);
    check('the deck over 4 GiB lists its first lines', (await shownLines())[0] === want[0]);
    for (const [k, n] of FAR.entries()) {
      await gotoRecord(n);
      await page.waitFor((r) => document.getElementById('card-summary').textContent.startsWith(`Record ${r}:`), n);
      check(`record ${n} (past 4 GiB) has the holes of the bytes there`,
        JSON.stringify(await cardHoles()) === JSON.stringify(holesOf(columns(sampleDeck, 3 + 2 * k))));
    }

    // A damaged deck (opened while the one over 4 GiB is still being
    // checked): the filter, a record chosen and its card, Save audit.
    const damaged = path.join(examplesDir, 'damaged.deck');
    const damagedDeck = fs.readFileSync(damaged);
    await page.setFiles('#file', damaged);
    await waitDone('damaged.deck');
    fs.rmSync(huge);
    await page.click('#damaged-only');
    await page.waitFor(() => document.querySelectorAll('#records .row').length === 4);
    const numbers = await texts('#records .row .number');
    check('the damaged records only', JSON.stringify(numbers) === '["2","4","6","8"]', JSON.stringify(numbers));
    const messages = await texts('#records .row .messages');
    check('their messages as deckaudit writes them', messages[0] === 'Record 2 is not column binary' && messages[2] === 'Record 6 out of sequence.  Expected 6, got 7', JSON.stringify(messages));
    await page.click('#records .row:nth-child(4)');
    await page.waitFor(() => /^Record 8:/.test(document.getElementById('card-summary').textContent));
    // The chosen record's messages in full under the list, wrapped, however
    // little of them its row has room for.
    const full = await page.evaluate(() => {
      const e = document.getElementById('record-messages');
      return { text: e.innerText, shown: !e.hidden && e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight + 1 };
    });
    check('the chosen record\'s messages are shown in full', full.shown && full.text === 'Record 8 is not column binary\nRecord 8 checksum does not check', JSON.stringify(full));
    check('the card of record 8 has its holes', JSON.stringify(await cardHoles()) === JSON.stringify(holesOf(columns(damagedDeck, 8))));
    check('the missing marker holes are marked on the card', (await count('#card rect.missing')) > 0);
    check('the card text is deckaudit -f -a for the record', (await text('#card-text')) === fromRecord8(native('deckaudit', ['-f', '-a', damaged]).toString('latin1')));
    const audit = await save('#save-audit', 'damaged.audit.txt');
    check('Save audit gives deckaudit\'s output', audit.equals(native('deckaudit', [damaged])));
    // The listing goes through the damage, as deckprint -k does (the box is
    // checked from the start), and says where it is.
    const listing = await save('#save-listing', 'damaged.listing.txt');
    check('Save listing gives deckprint -k\'s output', listing.equals(native('deckprint', ['-k', damaged])));
    check('damage is marked in the listing', (await count('#listing .row.damage')) > 0);
    // With the filter on, Save cards as writes the damaged records alone.
    await page.choose('#save-layout', 'cbn');
    const damagedCards = await save('#save-cards', 'damaged-damaged.cbn');
    const damagedOnly = path.join(work, 'damaged-only.deck');
    fs.writeFileSync(damagedOnly, Buffer.concat([2, 4, 6, 8].map((n) => damagedDeck.subarray((n - 1) * 160, n * 160))));
    check('Save cards as cbn, damaged only, gives deckconvert\'s output of those records', damagedCards.equals(native('deckconvert', ['-f', 'bin', '-t', 'cbn', damagedOnly])));
    await page.click('#damaged-only');
    await page.waitFor(() => document.querySelectorAll('#records .row').length === 8);
    if (shots) await page.screenshot(path.join(shots, 'damaged.png'));

    // A deck of Hollerith cards: no record is column binary, so it opens as
    // cards in the default code, with a notice; the chooser reads it again
    // in 026f; the card prints each column's character along its top.
    const cards = path.join(work, 'cards.deck');
    const cardLines = ['HELLO, WORLD 12+3=15.', 'BAD ? COLUMN 5', '', 'A-B=C'];
    fs.writeFileSync(cards, cardsDeck(cardLines));
    const waitCards = () =>
      page.waitFor(() => / damaged · 4 listing lines · the listing reaches the last card/.test(document.getElementById('status').textContent));
    await page.setFiles('#file', cards);
    await waitCards();
    const cardsNotice = await text('#notice .text');
    check('cards: a notice says it is read as Hollerith cards in 029', /not column binary: it is shown as a deck of Hollerith cards, each column a character of the 029 code/.test(cardsNotice), cardsNotice);
    check('cards: the chooser says 029', (await page.evaluate(() => document.getElementById('code').value)) === '029');
    await page.waitFor(() => document.querySelectorAll('#listing .row').length === 4);
    const in029 = native('deckprint', ['--hollerith=029', cards]).toString('utf8').split('\n').slice(0, -1);
    check('cards: the listing is deckprint --hollerith=029\'s', JSON.stringify(await shownLines()) === JSON.stringify(in029), JSON.stringify(await shownLines()));
    await page.evaluate(() => {
      const chooser = document.getElementById('code');
      chooser.value = '026f';
      chooser.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.waitFor((l) => document.querySelector('#listing .row .text') && document.querySelector('#listing .row .text').textContent === l, cardLines[0]);
    await waitCards();
    const in026f = native('deckprint', ['--hollerith=026f', cards]).toString('utf8').split('\n').slice(0, -1);
    const cardShown = await shownLines();
    check('cards in 026f: the listing is deckprint --hollerith=026f\'s', JSON.stringify(cardShown) === JSON.stringify(in026f) && cardShown[3] === cardLines[3], JSON.stringify(cardShown));
    await page.click('#listing .row');
    await page.waitFor(() => /^Record 1:/.test(document.getElementById('card-summary').textContent) && document.querySelectorAll('#card text.printed').length === 80);
    const printed = (await texts('#card text.printed')).join('');
    check('cards: the card prints its characters along the top', printed === cardLines[0].padEnd(80), JSON.stringify(printed));
    check('cards: the card has its holes', JSON.stringify(await cardHoles()) === JSON.stringify(holesOf(columns(cardsDeck(cardLines), 1))));
    await page.click('#damaged-only');
    await page.waitFor(() => document.querySelectorAll('#records .row').length === 1);
    const cardFailures = await texts('#records .row .messages');
    check('cards: the Records view shows the failed column as deckaudit does', JSON.stringify(cardFailures) === JSON.stringify(['Record 2 column 5: punches 12-11-0 are no character of 026f']), JSON.stringify(cardFailures));
    await page.click('#records .row');
    await page.waitFor(() => /^Record 2:/.test(document.getElementById('card-summary').textContent) && document.querySelectorAll('#card text.printed').length === 80);
    check('cards: a column that is no character is printed as such', (await texts('#card text.printed.failed')).join('') === '\uFFFD');
    check('cards: the card says how many columns are no character', (await text('#card text.verdict')) === '1 column that is no character of 026f', await text('#card text.verdict'));
    await page.click('#damaged-only');
    const cardsListing = await save('#save-listing', 'cards.listing.txt');
    check('cards: Save listing gives deckprint --hollerith=026f\'s output', cardsListing.equals(native('deckprint', ['--hollerith=026f', cards])));
    const cardsAudit = await save('#save-audit', 'cards.audit.txt');
    check('cards: Save audit gives deckaudit --hollerith=026f\'s output', cardsAudit.equals(native('deckaudit', ['--hollerith=026f', cards])));
    // The chooser back on column binary: the same file is then not a deck.
    await page.evaluate(() => {
      const chooser = document.getElementById('code');
      chooser.value = '';
      chooser.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.waitFor(() => /None of its 4 records is column binary/.test(document.querySelector('#notice .text').textContent));
    check('cards read as column binary: no views', await hidden('#views'));

    // A deck whose first records are blank (no marker bits), more of them
    // than the head it is told from: taken for cards at first, it is read
    // again as a column-binary deck once its records say so, and shows what
    // deckprint -k and deckaudit give.
    const blankFirst = path.join(work, 'blank-first.deck');
    fs.writeFileSync(blankFirst, Buffer.concat([Buffer.alloc(110 * RECORD), sampleDeck.subarray(RECORD)]));
    await page.setFiles('#file', blankFirst);
    await page.waitFor(() => /is read as a column-binary deck/.test(document.querySelector('#notice .text').textContent));
    await waitDone('blank-first.deck');
    check('blank first record: the chooser says column binary', (await page.evaluate(() => document.getElementById('code').value)) === '');
    const blankListing = await save('#save-listing', 'blank-first.listing.txt');
    check('blank first record: Save listing gives deckprint -k\'s output', blankListing.equals(native('deckprint', ['-k', blankFirst])));
    const blankAudit = await save('#save-audit', 'blank-first.audit.txt');
    check('blank first record: Save audit gives deckaudit\'s output', blankAudit.equals(native('deckaudit', [blankFirst])));

    // Card files of other layouts: the layout told and said, the cards
    // shown, and the saves as the programs write them with --format.
    const layoutDir = path.join(work, 'layouts');
    fs.mkdirSync(layoutDir);
    const cardsFile = path.join(layoutDir, 'cards.deck');
    fs.writeFileSync(cardsFile, cardsDeck(cardLines));
    for (const layout of ['cbn', 'ebcdic', 'text']) {
      const name = `cards.${layout}`;
      const file = path.join(layoutDir, name);
      fs.writeFileSync(file, native('deckconvert', ['-t', layout, cardsFile]));
      await page.setFiles('#file', file);
      await page.waitFor(
        (n) => new RegExp(`^${n.replace('.', '\\.')}: \\w+, 4 records · .* the listing reaches the last card`).test(document.getElementById('status').textContent),
        name
      );
      const said = await status();
      check(`${name}: the status line says the layout`, said.startsWith(`${name}: ${layout}, 4 records · `), said);
      const layoutNotice = await text('#notice .text');
      check(`${name}: the notice says the layout`, layoutNotice.startsWith(`${name} is a card file in the ${layout} layout: its 4 cards are shown as Hollerith cards`), layoutNotice);
      check(`${name}: the notice is a note, and says so`, (await page.evaluate(() => document.getElementById('notice').dataset.kind)) === 'info' && (await text('#notice .kind')) === 'Note');
      await page.waitFor(() => /^Record 1:/.test(document.getElementById('card-summary').textContent));
      if (shots && layout === 'cbn') await page.screenshot(path.join(shots, 'card-file.png'));
      await page.waitFor(() => document.querySelectorAll('#listing .row').length === 4);
      const code = await page.evaluate(() => document.getElementById('code').value);
      const args = [`--format=${layout}`, `--hollerith=${code}`, file];
      const wantListing = native('deckprint', args);
      check(`${name}: the cards listed are the file's`, JSON.stringify(await shownLines()) === JSON.stringify(wantListing.toString('utf8').split('\n').slice(0, -1)), JSON.stringify(await shownLines()));
      const savedListing = await save('#save-listing', `cards.listing.txt`);
      check(`${name}: Save listing gives deckprint ${args.slice(0, 2).join(' ')}'s output`, savedListing.equals(wantListing) && wantListing.length > 0);
      const savedAudit = await save('#save-audit', `cards.audit.txt`);
      check(`${name}: Save audit gives deckaudit ${args.slice(0, 2).join(' ')}'s output`, savedAudit.equals(native('deckaudit', args)));
    }
    // A deck compared with a card file: read in its layout.
    await page.setFiles('#compare', path.join(layoutDir, 'cards.ebcdic'));
    await page.waitFor(() => /^cards\.text and cards\.ebcdic hold the same cards\. cards\.ebcdic is read as a card file in the ebcdic layout\.$/.test(document.querySelector('#compare-status .text').textContent));

    // A cbn file with a parity error fits no longer: read as cbn when the
    // layout is chosen, its damage told, the audit deckaudit --format=cbn's.
    const parityFile = path.join(layoutDir, 'parity.cbn');
    const parity = fs.readFileSync(path.join(layoutDir, 'cards.cbn'));
    parity[RECORD + 9] ^= 0x01; // card 2, column 5
    fs.writeFileSync(parityFile, parity);
    await page.setFiles('#file', parityFile);
    await waitDone('parity.cbn');
    check('parity.cbn: identified as no cbn file', !/^parity\.cbn: cbn/.test(await status()), await status());
    await page.evaluate(() => {
      const chooser = document.getElementById('layout');
      chooser.value = 'cbn';
      chooser.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.waitFor(() => /^parity\.cbn: cbn, 4 records · .* the listing reaches the last card/.test(document.getElementById('status').textContent));
    const parityNotice = await text('#notice .text');
    check('parity.cbn: the notice tells the parity error', parityNotice.includes('1 column fails the parity check, the first in record 2, column 5;'), parityNotice);
    const parityAudit = await save('#save-audit', 'parity.audit.txt');
    const wantParity = native('deckaudit', ['--format=cbn', '--hollerith=029', parityFile]);
    check('parity.cbn: Save audit gives deckaudit --format=cbn\'s output', parityAudit.equals(wantParity) && /column 5: parity/.test(wantParity.toString('utf8')), parityAudit.toString('utf8'));

    // Card files of thousands of cards in each layout, as a person opens
    // them: rows in both lists, and the listing scrolled to its end and back
    // to its top, its lines and its last card those of deckconvert -t bin
    // and deckprint on the same file (the text file's cards far from the
    // read decoded from their own slices of it).
    const bigLines = Array.from({ length: 3000 }, (_, k) => `CARD ${k + 1} OF A LONG DECK, ${'ABCDEFGHIJ'.slice(0, k % 11)} ${k % 97}`);
    const bigCards = path.join(layoutDir, 'long.deck');
    fs.writeFileSync(bigCards, cardsDeck(bigLines));
    const cardFiles = [
      ['long.text', 'text', bigCards],
      ['long.ebcdic', 'ebcdic', bigCards],
      ['thousands.cbn', 'cbn', thousands.file],
    ];
    // The listing's rows in view: [line number, text].
    const rowsShown = () =>
      page.evaluate(() => {
        const list = document.getElementById('listing');
        const box = list.getBoundingClientRect();
        return [...list.querySelectorAll('.row')]
          .filter((r) => {
            const b = r.getBoundingClientRect();
            return b.height > 0 && b.bottom > box.top && b.top < box.bottom;
          })
          .map((r) => [Number(r.querySelector('.gutter').textContent.replace(/,/g, '')), r.querySelector('.text').textContent]);
      });
    const expectLines = (what, want, shown) =>
      check(`${what}: the lines shown are deckprint's`, shown.length > 0 && shown.every(([n, t]) => t === want[n - 1]), JSON.stringify(shown.slice(0, 3)));
    for (const [name, layout, from] of cardFiles) {
      const file = path.join(layoutDir, name);
      fs.writeFileSync(file, native('deckconvert', ['-t', layout, from]));
      const code = layout === 'cbn' ? [] : ['--hollerith=029'];
      const bin = native('deckconvert', ['-f', layout, '-t', 'bin', file]);
      fs.writeFileSync(`${file}.bin`, bin);
      const want = native('deckprint', [...code, `${file}.bin`]).toString('utf8').split('\n').slice(0, -1);
      const records = fs.statSync(from).size / RECORD;
      await page.setFiles('#file', file);
      await waitDone(name);
      check(`${name}: the status line says its layout and cards`, (await status()).startsWith(`${name}: ${layout}, ${records.toLocaleString('en')} records · `), await status());
      await expectRows(name, { records: records, listing: want.length });
      expectLines(`${name}, at the top`, want, await rowsShown());
      await page.evaluate(() => document.getElementById('listing').focus());
      await page.press('End');
      await page.waitFor((n) => [...document.querySelectorAll('#listing .row .gutter')].some((g) => Number(g.textContent.replace(/,/g, '')) === n), want.length);
      expectLines(`${name}, at the end`, want, await rowsShown());
      // The last line chosen: its record drawn as the file's card.
      await page.waitFor(() => /^Record [\d,]+:/.test(document.getElementById('card-summary').textContent));
      const last = Number(/^Record ([\d,]+):/.exec(await text('#card-summary'))[1].replace(/,/g, ''));
      check(`${name}: the last line's record is drawn`, last >= records - 2 && JSON.stringify(await cardHoles()) === JSON.stringify(holesOf(columns(bin, last))), last);
      await page.press('Home');
      await page.waitFor(() => [...document.querySelectorAll('#listing .row .gutter')].some((g) => g.textContent === '1'));
      expectLines(`${name}, back at the top`, want, await rowsShown());
      await expectRows(`${name}, back at the top`, { records: records, listing: want.length });
    }
    // A damaged cbn file, its damage past the head it is told from: read as
    // cbn, its damaged columns as their bytes stand, its rows shown and its
    // damage told; its audit deckaudit --format=cbn's.
    const damagedCbn = path.join(layoutDir, 'damaged-long.cbn');
    const cbnBytes = native('deckconvert', ['-t', 'cbn', bigCards]);
    cbnBytes[1999 * RECORD + 9] ^= 0x01; // card 2000, column 5
    cbnBytes[2999 * RECORD + 30] ^= 0x04; // card 3000, column 16
    fs.writeFileSync(damagedCbn, cbnBytes);
    await page.setFiles('#file', damagedCbn);
    await waitDone('damaged-long.cbn');
    check('damaged-long.cbn: read as cbn', (await status()).startsWith('damaged-long.cbn: cbn, 3,000 records · '), await status());
    await expectRows('damaged-long.cbn', { records: 3000, listing: 3000 });
    await page.waitFor(() => /fail the parity check/.test(document.querySelector('#notice .text').textContent));
    const damagedNotice = await text('#notice .text');
    check('damaged-long.cbn: the notice tells the damage', damagedNotice.includes('2 columns fail the parity check, the first in record 2,000, column 5;'), damagedNotice);
    check('damaged-long.cbn: the damage is a warning', (await page.evaluate(() => document.getElementById('notice').dataset.kind)) === 'warning');
    const damagedAudit = await save('#save-audit', 'damaged-long.audit.txt');
    const wantDamaged = native('deckaudit', ['--format=cbn', '--hollerith=029', damagedCbn]);
    check('damaged-long.cbn: Save audit gives deckaudit --format=cbn\'s output', damagedAudit.equals(wantDamaged) && /column 16: parity/.test(wantDamaged.toString('utf8')), damagedAudit.toString('utf8').slice(-300));
    // Its last card as its bytes stand, a parity bit turned: row 1 of column 16.
    await gotoRecord(3000);
    await page.waitFor(() => /^Record 3000:/.test(document.getElementById('card-summary').textContent));
    const cbnColumns = (bytes, n) => Array.from({ length: 80 }, (_, k) => ((bytes[(n - 1) * RECORD + 2 * k] & 0o77) << 6) | (bytes[(n - 1) * RECORD + 2 * k + 1] & 0o77));
    const damagedHoles = await cardHoles();
    check('damaged-long.cbn: the damaged card is drawn as its bytes stand', JSON.stringify(damagedHoles) === JSON.stringify(holesOf(cbnColumns(cbnBytes, 3000))) && damagedHoles.includes('16/1') !== holesOf(columns(cardsDeck(bigLines), 3000)).includes('16/1'), JSON.stringify(damagedHoles));
    // The text file compared with a cbn file of other cards: each read in
    // its layout, the changes those of deckdiff --format=auto, the other
    // card drawn from the cbn file.
    const changedLines = bigLines.map((l, k) => (k === 2499 ? 'A CHANGED CARD' : l)).filter((_, k) => k !== 9);
    const changedDeck = path.join(layoutDir, 'changed.deck');
    fs.writeFileSync(changedDeck, cardsDeck(changedLines));
    fs.writeFileSync(path.join(layoutDir, 'changed.cbn'), native('deckconvert', ['-t', 'cbn', changedDeck]));
    await page.setFiles('#file', path.join(layoutDir, 'long.text'));
    await waitDone('long.text');
    await page.setFiles('#compare', path.join(layoutDir, 'changed.cbn'));
    await page.waitFor(() => /^Compared with changed\.cbn/.test(document.querySelector('#compare-status .text').textContent));
    const layoutCompare = await text('#compare-status .text');
    check('long.text against changed.cbn: what differs, and the layout', layoutCompare.startsWith('Compared with changed.cbn: 1 card changed, 1 removed, none added.') && layoutCompare.endsWith('changed.cbn is read as a card file in the cbn layout.'), layoutCompare);
    await page.click('#different-only');
    await page.waitFor(() => document.querySelectorAll('#records .row').length === 2);
    await page.click('#records .row:nth-child(2)');
    await page.waitFor(() => /^Record 2500:/.test(document.getElementById('card-summary').textContent) && !document.getElementById('other-summary').hidden);
    const otherCardSummary = await text('#other-summary');
    check('long.text against changed.cbn: the other card is in place of record 2,500', /^changed\.cbn, card 2,499, in place of record 2,500: /.test(otherCardSummary), otherCardSummary);
    const otherHoles = await page.evaluate(() => [...document.querySelectorAll('#card-other rect.hole')].map((r) => `${r.dataset.column}/${r.dataset.row}`).sort());
    check('long.text against changed.cbn: the other card drawn is changed.cbn\'s', JSON.stringify(otherHoles) === JSON.stringify(holesOf(columns(cardsDeck(changedLines), 2499))), JSON.stringify(otherHoles.slice(0, 5)));
    const layoutDiff = await save('#save-compare', 'long-changed.diff');
    const wantLayoutDiff = native('deckdiff', ['--format=auto', '--hollerith=029', 'long.text', 'changed.cbn'], undefined, layoutDir);
    check('long.text against changed.cbn: Save comparison gives deckdiff --format=auto\'s output', layoutDiff.equals(wantLayoutDiff) && /A CHANGED CARD/.test(wantLayoutDiff.toString('utf8')), layoutDiff.toString('utf8').slice(0, 300));
    await page.click('#different-only');

    // Files that are not decks: a plain message, no views.
    // A picture: a PNG's signature, then bytes of no pattern (a fixed
    // sequence), 1,301 records and some.
    const picture = Buffer.alloc(RECORD * 1301 + 57);
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(picture);
    for (let k = 8, x = 12345; k < picture.length; k++) {
      x = (x * 1103515245 + 12345) >>> 0;
      picture[k] = x >>> 24;
    }
    const notDecks = [
      ['empty.deck', Buffer.alloc(0), /empty/],
      ['notes.txt', Buffer.from(('THESE ARE NOTES, NOT A DECK, AND LONGER THAN A CARD. '.repeat(3) + '\n').repeat(20)), /^notes\.txt: not a card file: bin: .*; text: /],
      ['short.bin', Buffer.alloc(100, 0xff), new RegExp(`less than one ${RECORD}-byte record`)],
      ['zeros.bin', Buffer.alloc(RECORD * 3 + 10), /None of its 3 records is column binary/],
      ['one-byte.bin', Buffer.alloc(1, 0xff), new RegExp(`^one-byte\\.bin: The file holds 1 byte: less than one ${RECORD}-byte record`)],
      ['one-record.bin', Buffer.alloc(RECORD + 10), /^one-record\.bin: Its one record is not column binary/],
      ['picture.png', picture, /^picture\.png: not a card file: bin: /],
    ];
    const notDecksFrom = await page.evaluate(() => window.statusLog.length);
    for (const [name, bytes, message] of notDecks) {
      fs.writeFileSync(path.join(work, name), bytes);
      await page.setFiles('#file', path.join(work, name));
      // Refused at once, or once its records are read: either way the page
      // ends with no deck open and the notice naming the file.
      await page.waitFor(
        (n) =>
          !document.getElementById('notice').hidden &&
          document.querySelector('#notice .text').textContent.startsWith(n) &&
          document.getElementById('status').textContent === 'No deck open.',
        name
      );
      const notice = await text('#notice .text');
      check(`${name}: a plain message`, message.test(notice), notice);
      check(`${name}: no views`, await hidden('#views'));
      check(`${name}: an error, and says so`, (await page.evaluate(() => document.getElementById('notice').dataset.kind)) === 'error' && (await text('#notice .kind')) === 'Error');
    }
    // The picture is no card file, for the reason deckconvert --identify gives.
    const identified = native('deckconvert', ['--identify', 'picture.png'], undefined, work).toString('utf8').trim();
    const pictureNotice = await text('#notice .text');
    check('picture.png: deckconvert --identify\'s reason', identified.startsWith('picture.png: not a card file: ') && pictureNotice === `${identified}. Choose bin under Layout to read it as a deck all the same.`, `${pictureNotice} (${identified})`);
    if (shots) await page.screenshot(path.join(shots, 'not-a-deck.png'));
    // The Layout chooser can still read it as a deck: all damage.
    await page.evaluate(() => {
      const chooser = document.getElementById('layout');
      chooser.value = 'bin';
      chooser.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await waitDone('picture.png');
    check('picture.png read as bin', /^picture\.png: bin, 1,301 records · /.test(await status()), await status());
    await expectRows('picture.png read as bin', { records: 1301, listing: 20 });
    const notDecksSaid = await page.evaluate((f) => window.statusLog.slice(f), notDecksFrom);
    check('files that are not decks: no request fails', !notDecksSaid.some((t) => /went wrong/.test(t)), JSON.stringify(notDecksSaid));

    // A deck whose images are markup: shown as text, nothing runs.
    const xss = path.join(work, 'markup.deck');
    const xssText = '<SCRIPT>DOCUMENT.TITLE=1</SCRIPT>\n"><IMG SRC=X ONERROR=ALERT(1)>\n<SVG ONLOAD=ALERT(2)>\n';
    fs.writeFileSync(xss, native('deckpunch', [], xssText));
    await page.setFiles('#file', xss);
    await waitDone('markup.deck');
    await page.waitFor(() => document.querySelectorAll('#listing .row').length >= 3);
    await page.click('#listing .row:nth-child(2)');
    await page.waitFor(() => /^Record 1:/.test(document.getElementById('card-summary').textContent) && document.getElementById('card-text').textContent);
    check('markup is shown as text', JSON.stringify(await shownLines()) === JSON.stringify(xssText.split('\n').slice(0, 3)));
    check('no element made from a deck', (await count('#views script, #views img, main svg svg, #listing svg')) === 0);
    check('the title is untouched', (await page.evaluate(() => document.title)) === 'deckview');

    // A deck of one record and a byte after it, and a deck of one Hollerith
    // card with one hole: every count the page shows agrees with its number.
    const one = path.join(work, 'one.deck');
    fs.writeFileSync(one, Buffer.concat([native('deckpunch', [], 'HELLO\n'), Buffer.from('x')]));
    await page.setFiles('#file', one);
    await waitDone('one.deck');
    const oneStatus = await status();
    check('one record: the status line', oneStatus === 'one.deck: bin, 1 record · 0 damaged · 1 listing line · the listing reaches the end mark', oneStatus);
    const oneNotice = await text('#notice .text');
    check('one record: the notice', oneNotice.startsWith('one.deck holds 1 record and then 1 byte that does not make a whole record: ') && oneNotice.includes('The record is shown;'), oneNotice);
    check('one record: the piece left out is a warning, and says so', (await page.evaluate(() => document.getElementById('notice').dataset.kind)) === 'warning' && (await text('#notice .kind')) === 'Warning');
    const oneIndex = await page.evaluate(() => document.getElementById('status').title);
    check('one record: the index for 1 line', / for 1 line \(/.test(oneIndex), oneIndex);
    const oneAudit = await save('#save-audit', 'one.audit.txt');
    check('one record: Save audit gives deckaudit\'s output, nothing', oneAudit.equals(native('deckaudit', [one])) && oneAudit.length === 0, oneAudit.length);
    check('one record: the page says it saved 0 bytes', (await status()) === 'Saved one.audit.txt (0 bytes).', await status());
    const oneCard = path.join(work, 'one-card.deck');
    fs.writeFileSync(oneCard, cardsDeck(['1']));
    await page.setFiles('#file', oneCard);
    await page.waitFor(() => / 1 listing line · the listing reaches the last card/.test(document.getElementById('status').textContent));
    const cardNotice = await text('#notice .text');
    check('one card: the notice', cardNotice.startsWith('one-card.deck holds 1 whole record that is not column binary: '), cardNotice);
    await page.click('#listing .row');
    await page.waitFor(() => /^Record 1:/.test(document.getElementById('card-summary').textContent));
    const cardSummary = await text('#card-summary');
    check('one card: 1 hole', /; 1 hole\. /.test(cardSummary), cardSummary);
    check('one card: its picture says 1 hole', (await text('#card svg title')) === 'Record 1 as a punched card: 1 hole', await text('#card svg title'));

    // Two decks compared: the sample, and a copy with its record 3 lost, one
    // hole of record 6 moved, and a card that is not in the sample after
    // record 7. The cards removed, changed and added have each their word
    // and mark, in the Records view and on the strip (a mark a row); the
    // filter shows just them, the card view shows both cards at one size
    // with the holes only one has, and Save comparison gives deckdiff's
    // output.
    const compareDir = path.join(work, 'compare');
    fs.mkdirSync(compareDir);
    fs.writeFileSync(path.join(compareDir, 'sample.deck'), sampleDeck);
    const changed = Buffer.from(sampleDeck);
    changed[5 * RECORD + 2 * 39] ^= 0x10; // record 6, column 40: its row-9 hole flipped
    const newCard = Buffer.from(sampleDeck.subarray(0, RECORD));
    newCard[2 * 10] ^= 0x10; // record 1 with column 11's row-9 hole flipped
    const otherDeck = Buffer.concat([changed.subarray(0, 2 * RECORD), changed.subarray(3 * RECORD, 7 * RECORD), newCard, changed.subarray(7 * RECORD)]);
    fs.writeFileSync(path.join(compareDir, 'other.deck'), otherDeck);
    await page.setFiles('#file', path.join(compareDir, 'sample.deck'));
    await waitDone('sample.deck');
    await page.setFiles('#compare', path.join(compareDir, 'other.deck'));
    await page.waitFor(() => !document.getElementById('compare-status').hidden);
    const compareStatus = await text('#compare-status .text');
    check('compare: the status says what differs', compareStatus === 'Compared with other.deck: 1 card changed, 1 removed, 1 added. 2 cards of sample.deck are not in it, and 2 cards of other.deck are not in sample.deck.', compareStatus);
    check('compare: the result is a note', (await page.evaluate(() => document.getElementById('compare-status').dataset.kind)) === 'info');
    await expectRows('sample.deck compared', { records: 8, listing: 30 });
    await page.waitFor(() => document.querySelectorAll('#records .row.different').length === 2);
    const changes = await texts('#records .row .change');
    check('compare: each record says what the comparison does with it', JSON.stringify(changes) === JSON.stringify(['', '', '\u2212 removed', '', '', '\u2260 changed', '', '']), JSON.stringify(changes));
    const addedNote = await text('#records .row:nth-child(7) .messages');
    check('compare: the record before the card added says so', addedNote === '+ 1 card of other.deck added after it', addedNote);
    await page.click('#different-only');
    await expectRows('sample.deck compared, Different cards only', { records: 3, listing: 30 });
    await page.waitFor(() => document.querySelectorAll('#records .row').length === 3);
    const differentRows = await page.evaluate(() => [...document.querySelectorAll('#records .row')].map((r) => [r.querySelector('.number').textContent, r.querySelector('.change').textContent]));
    check('compare: Different cards only shows record 3 removed, 6 changed and the card added', JSON.stringify(differentRows) === JSON.stringify([['3', '\u2212 removed'], ['6', '\u2260 changed'], ['', '+ added']]), JSON.stringify(differentRows));
    // The strip: in each kind's lane, a mark for each of those rows (the
    // deck has fewer records than the strip has stretches).
    const lanes = await page.evaluate(() => {
      const canvas = document.getElementById('strip');
      const g = canvas.getContext('2d');
      const h = canvas.height;
      const lane = Math.floor(h / 2 / 3);
      return [0, 1, 2].map((k) => {
        const y = h - (3 - k) * lane + Math.floor(lane / 2);
        const row = g.getImageData(0, y, canvas.width, 1).data;
        let marks = 0;
        for (let x = 0, inMark = false; x < canvas.width; x++) {
          const white = row[4 * x] === 255 && row[4 * x + 1] === 255 && row[4 * x + 2] === 255;
          if (!white && !inMark) marks++;
          inMark = !white;
        }
        return marks;
      });
    });
    check('compare: the strip has a mark for each row, in its kind\'s lane (changed, removed, added)', JSON.stringify(lanes) === '[1,1,1]', JSON.stringify(lanes));
    const legend = await texts('#strip-legend .key');
    check('compare: the strip\'s legend names each kind with its mark', JSON.stringify(legend) === JSON.stringify(['damaged', '\u2260 1 changed', '\u2212 1 removed', '+ 1 added']), JSON.stringify(legend));
    await page.click('#records .row:nth-child(3)');
    await page.waitFor(() => /^other\.deck, card 7: added after record 7 of sample\.deck/.test(document.getElementById('card-summary').textContent));
    check('compare: the card added is drawn', JSON.stringify(await cardHoles()) === JSON.stringify(holesOf(columns(newCard, 1))));
    await page.click('#records .row:nth-child(2)');
    await page.waitFor(() => /^Record 6:/.test(document.getElementById('card-summary').textContent) && !document.getElementById('other-summary').hidden);
    const otherSummary = await text('#other-summary');
    check('compare: the other card is the one in place of record 6', otherSummary === 'other.deck, card 5, in place of record 6: 1 hole differs, marked in blue.', otherSummary);
    const marked = await page.evaluate(() => ({
      only: [...document.querySelectorAll('#card rect.hole.only, #card rect.absent')].map((r) => `${r.dataset.column}/${r.dataset.row}`),
      other: [...document.querySelectorAll('#card-other rect.hole.only, #card-other rect.absent')].map((r) => `${r.dataset.column}/${r.dataset.row}`),
    }));
    check('compare: the hole only one card has is marked on both', JSON.stringify(marked) === '{"only":["40/9"],"other":["40/9"]}', JSON.stringify(marked));
    const sizes = await page.evaluate(() =>
      ['#card svg', '#card-other svg'].map((s) => {
        const svg = document.querySelector(s);
        return svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
      })
    );
    check('compare: both cards are drawn at one size', Math.abs(sizes[0] - sizes[1]) < 1e-6 && sizes[0] > 0, JSON.stringify(sizes));
    if (shots) await page.screenshot(path.join(shots, 'comparison.png'));
    const comparison = await save('#save-compare', 'sample-other.diff');
    const wantDiff = native('deckdiff', ['sample.deck', 'other.deck'], undefined, compareDir);
    check('compare: Save comparison gives deckdiff\'s output', comparison.equals(wantDiff) && wantDiff.length > 0, comparison.toString('latin1'));
    await page.click('#records .row:nth-child(1)');
    await page.waitFor(() => /^Record 3:/.test(document.getElementById('card-summary').textContent));
    await page.waitFor(() => /has no card in place of record 3/.test(document.getElementById('other-summary').textContent));
    // Hollerith cards compared: the save is deckdiff --hollerith=CODE's.
    fs.writeFileSync(path.join(compareDir, 'cards.deck'), cardsDeck(cardLines));
    fs.writeFileSync(path.join(compareDir, 'cards2.deck'), cardsDeck([cardLines[0], 'BAD ? COLUMN 6', cardLines[2], cardLines[3], 'MORE']));
    await page.setFiles('#file', path.join(compareDir, 'cards.deck'));
    await waitCards();
    await page.setFiles('#compare', path.join(compareDir, 'cards2.deck'));
    await page.waitFor(() => /^Compared with cards2\.deck/.test(document.querySelector('#compare-status .text').textContent));
    const cardsComparison = await save('#save-compare', 'cards-cards2.diff');
    const code = await page.evaluate(() => document.getElementById('code').value);
    const wantCards = native('deckdiff', [`--hollerith=${code}`, 'cards.deck', 'cards2.deck'], undefined, compareDir);
    check('compare: Save comparison of cards gives deckdiff --hollerith\'s output', cardsComparison.equals(wantCards) && /MORE/.test(wantCards.toString('utf8')), cardsComparison.toString('utf8'));

    // A deck dropped on the page opens as one chosen.
    await page.evaluate((bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.deck'));
      document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, [...sampleDeck]);
    await waitDone('dropped.deck');
    check('a dropped deck opens', /^dropped\.deck: bin, 8 records/.test(await status()), await status());
    await page.waitFor(() => document.querySelectorAll('#listing .row').length > 5);

    // A narrow window: the views stack and nothing runs off the side.
    await page.viewport(420, 800);
    await page.waitFor(() => window.innerWidth === 420);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    check('a narrow window needs no sideways scrolling', overflow <= 0, overflow);
    check('the listing is still shown', await page.evaluate(() => document.querySelector('#listing .row').getBoundingClientRect().height > 0));
    check('its lines are whole: the listing scrolls sideways', await page.evaluate(() => {
      const e = document.getElementById('listing');
      return e.scrollWidth > e.clientWidth;
    }));
    const violations = await page.evaluate(() => window.violations);
    check('no breach of the page\'s policy', violations.length === 0, JSON.stringify(violations));
  } finally {
    await close();
    opened.close();
  }
  if (failures > 0) {
    console.log(`${failures} check(s) failed`);
    process.exit(1);
  }
  console.log(`${browserName}, ${mode === 'file' ? 'deckview.html from disk' : 'the page served'}: it opens, shows, links and saves decks as the programs do, and runs nothing from them`);
}

main().catch((e) => {
  console.log(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
