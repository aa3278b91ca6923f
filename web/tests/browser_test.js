// deckview as a user meets it: the page served from the build, in headless
// Chromium (the system's, driven by playwright-core), a deck opened through
// the file input. Checks what the page shows and saves against the native
// programs, a file that is not a deck, a deck whose text is markup, the
// keyboard and a narrow window. Any console error, page error, request for
// anything but the page's own files or breach of its Content-Security-Policy
// fails the test. Writes a screenshot of the page with a damaged deck open.
//
// usage: [DECKVIEW_CHROMIUM=PATH] node browser_test.js BUILD-WEB-DIR NATIVE-BIN-DIR EXAMPLES-DIR SCREENSHOT.png
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { spawnSync } = require('child_process');

const [webDir, binDir, examplesDir, screenshot] = process.argv.slice(2).map((a) => path.resolve(a));
const CHROMIUM = process.env.DECKVIEW_CHROMIUM || '/usr/bin/chromium';

// Without the browser or its driver the test is skipped (77), unless
// DECKVIEW_REQUIRE_BROWSER is set, as CI sets it: then that is a failure.
function missing(what) {
  console.log(`${process.env.DECKVIEW_REQUIRE_BROWSER ? 'FAIL' : 'SKIP'}: ${what}`);
  process.exit(process.env.DECKVIEW_REQUIRE_BROWSER ? 1 : 77);
}
let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  missing('playwright-core is not installed (npm ci in web/)');
}
if (!fs.existsSync(CHROMIUM)) missing(`no Chromium at ${CHROMIUM} (tools/install-deps web)`);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'deckview-browser-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

function native(program, args, input) {
  const r = spawnSync(path.join(binDir, program), args, { input, maxBuffer: 1 << 28 });
  if (r.error) throw r.error;
  return r.stdout;
}

// The page's own files, served as a static server would serve them.
const PAGE_FILES = ['index.html', 'protocol.js', 'app.js', 'deckview.css', 'worker.js', 'session.js', 'deckview.js', 'deckview.wasm'];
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

let failures = 0;
function check(what, ok, detail) {
  if (ok) return;
  failures++;
  console.log(`FAIL: ${what}${detail !== undefined ? ': ' + detail : ''}`);
}

// Column values of record n of a deck file.
function columns(deck, n) {
  const cols = [];
  for (let k = 0; k < 80; k++) cols.push((deck[(n - 1) * 160 + 2 * k] | (deck[(n - 1) * 160 + 2 * k + 1] << 8)) >> 4);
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

async function main() {
  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    // (playwright gives the browser a fresh profile folder of its own.)
  });
  try {
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 1000 } });
    context.on('request', (req) => {
      const url = req.url();
      const own = url.startsWith(origin + '/') && PAGE_FILES.includes(new URL(url).pathname.slice(1));
      check('only the page\'s own files are requested', own || url.startsWith('blob:' + origin), url);
    });
    const page = await context.newPage();
    page.on('console', (msg) => check('no console error', msg.type() !== 'error', msg.text()));
    page.on('pageerror', (e) => check('no page error', false, e.message));
    page.on('dialog', (d) => {
      check('no dialog opens', false, d.message());
      d.dismiss();
    });
    await page.addInitScript(() => {
      window.violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.violatedDirective));
    });
    await page.goto(origin + '/index.html');

    const status = () => page.locator('#status').textContent();
    const waitDone = () =>
      page.waitForFunction(() => /listing (reaches|stops)|cannot be read/.test(document.getElementById('status').textContent) && /damaged(?! so far)/.test(document.getElementById('status').textContent), null, { timeout: 30000 });
    const shownLines = () => page.locator('#listing .row .text').allTextContents();
    const cardHoles = () =>
      page.$$eval('#card rect.hole', (rs) => rs.map((r) => `${r.dataset.column}/${r.dataset.row}`).sort());

    // A sound deck: its listing, a line chosen and its card.
    const sample = path.join(examplesDir, 'sample.deck');
    const sampleDeck = fs.readFileSync(sample);
    await page.setInputFiles('#file', sample);
    await waitDone();
    const want = native('deckprint', [sample]).toString('latin1').split('\n').slice(0, -1);
    await page.waitForFunction(() => document.querySelectorAll('#listing .row').length > 5);
    const lines = await shownLines();
    check('the listing shows deckprint\'s lines', lines.length > 5 && lines.every((l, i) => l === want[i]), JSON.stringify(lines.slice(0, 3)));
    await page.locator('#listing .row').first().click();
    await page.waitForFunction(() => document.querySelector('#card svg'));
    check('line 1 shows record 1', /^Record 1:/.test(await page.locator('#card-summary').textContent()));
    check('the card of record 1 has its holes', JSON.stringify(await cardHoles()) === JSON.stringify(holesOf(columns(sampleDeck, 1))));

    // The keyboard: arrows in the listing, "/" to search.
    await page.locator('#listing').focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    check('arrows move the chosen line', (await page.locator('#listing [aria-selected=true] .gutter').textContent()) === '3');
    await page.keyboard.press('/');
    check('"/" goes to the search field', await page.evaluate(() => document.activeElement.id === 'search'));
    await page.keyboard.type('HIST0200');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => /found on line/.test(document.getElementById('status').textContent));
    const found = await page.locator('#listing [aria-selected=true] .text').textContent();
    check('search finds the line', found.includes('HIST0200'), found);

    // Save listing: deckprint's standard output, byte for byte.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-listing')]);
    const saved = fs.readFileSync(await download.path());
    check('Save listing gives deckprint\'s output', saved.equals(native('deckprint', [sample])));

    // A big deck (400,000 records): its first lines show while it is still
    // being checked and indexed.
    const big = path.join(work, 'big.deck');
    fs.writeFileSync(big, native('deckpunch', ['--repeat', '55000'], fs.readFileSync(path.join(examplesDir, 'sample.txt'))));
    await page.setInputFiles('#file', big);
    await page.waitForFunction(() => document.querySelectorAll('#listing .row').length > 0, null, { polling: 'raf' });
    const early = await status();
    check('the first lines show before the deck is checked', /so far/.test(early), early);
    check('they are the deck\'s first lines', (await shownLines())[0] === want[0]);
    await waitDone();

    // Another deck chosen while the first is still being checked and
    // indexed: the first one's read stops, and none of its bytes or
    // progress reach the second (numbered from 100, so that a record of the
    // first read into it would fail its sequence check; its own record 1
    // does, as deckaudit says).
    const second = path.join(work, 'second.deck');
    fs.writeFileSync(second, native('deckpunch', ['--repeat', '20000', '--first-seq', '100'], fs.readFileSync(path.join(examplesDir, 'sample.txt'))));
    const secondListing = native('deckprint', ['-k', second]).toString('latin1').split('\n').slice(0, -1);
    const secondDamaged = new Set([...native('deckaudit', [second]).toString('latin1').matchAll(/^Record (\d+) /gm)].map((m) => m[1])).size;
    const secondRecords = fs.statSync(second).size / 160;
    const bigAgain = path.join(work, 'big-again.deck');
    fs.linkSync(big, bigAgain);
    await page.setInputFiles('#file', bigAgain);
    await page.waitForFunction(() => /so far/.test(document.getElementById('status').textContent), null, { polling: 'raf' });
    await page.setInputFiles('#file', second);
    await waitDone();
    await page.waitForTimeout(500); // whatever of the first deck was on its way has come
    const shown = await status();
    const expected = `second.deck: ${secondRecords.toLocaleString('en')} records · ${secondDamaged} damaged · ${secondListing.length.toLocaleString('en')} listing lines · the listing reaches the end mark`;
    check('the second deck is shown as it is, nothing of the first', shown === expected, `${shown} (expected ${expected})`);
    const secondShown = await shownLines();
    check('its listing is its own', secondShown.length > 5 && secondShown.every((l, i) => l === secondListing[i]), JSON.stringify(secondShown.slice(0, 2)));
    fs.rmSync(second);
    fs.rmSync(bigAgain);
    fs.rmSync(big);

    // A damaged deck: the filter, a record chosen and its card, Save audit.
    const damaged = path.join(examplesDir, 'damaged.deck');
    const damagedDeck = fs.readFileSync(damaged);
    await page.setInputFiles('#file', damaged);
    await waitDone();
    await page.check('#damaged-only');
    await page.waitForFunction(() => document.querySelectorAll('#records .row').length === 4);
    const numbers = await page.locator('#records .row .number').allTextContents();
    check('the damaged records only', JSON.stringify(numbers) === '["2","4","6","8"]', JSON.stringify(numbers));
    const messages = await page.locator('#records .row .messages').allTextContents();
    check('their messages as deckaudit writes them', messages[0] === 'Record 2 is not column binary' && messages[2] === 'Record 6 out of sequence.  Expected 6, got 7', JSON.stringify(messages));
    await page.locator('#records .row').nth(3).click();
    await page.waitForFunction(() => /^Record 8:/.test(document.getElementById('card-summary').textContent));
    check('the card of record 8 has its holes', JSON.stringify(await cardHoles()) === JSON.stringify(holesOf(columns(damagedDeck, 8))));
    check('the missing marker holes are marked on the card', (await page.locator('#card rect.missing').count()) > 0);
    check('the card text is deckaudit -f -a for the record', (await page.locator('#card-text').textContent()) === fromRecord8(native('deckaudit', ['-f', '-a', damaged]).toString('latin1')));
    const [auditDownload] = await Promise.all([page.waitForEvent('download'), page.click('#save-audit')]);
    check('Save audit gives deckaudit\'s output', fs.readFileSync(await auditDownload.path()).equals(native('deckaudit', [damaged])));
    // The listing goes through the damage, as deckprint -k does (the box is
    // checked from the start), and says where it is.
    const [listingDownload] = await Promise.all([page.waitForEvent('download'), page.click('#save-listing')]);
    check('Save listing gives deckprint -k\'s output', fs.readFileSync(await listingDownload.path()).equals(native('deckprint', ['-k', damaged])));
    check('damage is marked in the listing', (await page.locator('#listing .row.damage').count()) > 0);
    await page.uncheck('#damaged-only');
    await page.screenshot({ path: screenshot, fullPage: true });

    // Files that are not decks: a plain message, no views.
    const notDecks = [
      ['empty.deck', Buffer.alloc(0), /empty/],
      ['notes.txt', Buffer.from('THESE ARE NOTES, NOT A DECK.\n'.repeat(20)), /text file/],
      ['short.bin', Buffer.alloc(100, 0xff), /less than one 160-byte record/],
      ['zeros.bin', Buffer.alloc(160 * 3), /None of its 3 records is column binary/],
    ];
    for (const [name, bytes, message] of notDecks) {
      fs.writeFileSync(path.join(work, name), bytes);
      await page.setInputFiles('#file', path.join(work, name));
      await page.waitForFunction(() => !document.getElementById('notice').hidden, null, { timeout: 10000 });
      const text = await page.locator('#notice').textContent();
      check(`${name}: a plain message`, message.test(text), text);
      check(`${name}: no views`, await page.locator('#views').isHidden());
    }

    // A deck whose images are markup: shown as text, nothing runs.
    const xss = path.join(work, 'markup.deck');
    const xssText = '<SCRIPT>DOCUMENT.TITLE=1</SCRIPT>\n"><IMG SRC=X ONERROR=ALERT(1)>\n<SVG ONLOAD=ALERT(2)>\n';
    fs.writeFileSync(xss, native('deckpunch', [], xssText));
    await page.setInputFiles('#file', xss);
    await waitDone();
    await page.waitForFunction(() => document.querySelectorAll('#listing .row').length >= 3);
    await page.locator('#listing .row').nth(1).click();
    await page.waitForTimeout(300);
    check('markup is shown as text', JSON.stringify(await shownLines()) === JSON.stringify(xssText.split('\n').slice(0, 3)));
    check('no element made from a deck', (await page.locator('#views script, #views img, main svg svg, #listing svg').count()) === 0);
    check('the title is untouched', (await page.title()) === 'deckview');
    check('no breach of the page\'s policy', (await page.evaluate(() => window.violations.length)) === 0, await page.evaluate(() => JSON.stringify(window.violations)));

    // A deck dropped on the page opens as one chosen.
    await page.evaluate((bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.deck'));
      document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, [...sampleDeck]);
    await waitDone();
    check('a dropped deck opens', /^dropped\.deck: 8 records/.test(await status()), await status());
    await page.waitForFunction(() => document.querySelectorAll('#listing .row').length > 5);

    // A narrow window: the views stack and nothing runs off the side.
    await page.setViewportSize({ width: 420, height: 800 });
    await page.waitForTimeout(200);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    check('a narrow window needs no sideways scrolling', overflow <= 0, overflow);
    check('the listing is still shown', await page.locator('#listing .row').first().isVisible());
    check('its lines are whole: the listing scrolls sideways', await page.$eval('#listing', (e) => e.scrollWidth > e.clientWidth));
  } finally {
    await browser.close();
    server.close();
  }
  if (failures > 0) {
    console.log(`${failures} check(s) failed`);
    process.exit(1);
  }
  console.log('the page opens, shows, links and saves decks as the programs do, and runs nothing from them');
}

main().catch((e) => {
  console.log(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
