// deckview computes what the programs compute: the WebAssembly build, run
// under node through the same session calls the page's worker makes, on the
// example decks and on random decks (damage of every kind, packed lines,
// sequence gaps, decks cut short, decks longer than a read chunk), compared
// byte for byte with the native deckprint and deckaudit:
//   - "Save listing" and "Save audit" against their standard output and exit
//     status, for several start records and positions, with and without -u
//     and -k;
//   - the listing as the page shows it, window after window of the index
//     built in one read of pieces of random sizes, against deckprint's
//     standard output;
//   - every record as the page shows it against deckaudit -f -a, and the
//     damaged records of the audit pass against deckaudit's messages;
//   - the line shown for a record against a scan of the whole listing;
//   - decks of Hollerith cards (made here, column by column) and a
//     column-binary deck read as cards, in each card code, against
//     deckprint --hollerith=CODE and deckaudit --hollerith=CODE the same way,
//     and each card's characters as the Card view prints them against its
//     listing line;
//   - each deck compared with a changed copy and with another deck: the
//     changes the page marks turn the one deck's cards into the other's, and
//     "Save comparison" is deckdiff's standard output and exit status.
//
// usage: node exact_test.js BUILD-WEB-DIR NATIVE-BIN-DIR EXAMPLES-DIR [SEED]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const [webDir, binDir, examplesDir, seedArg] = process.argv.slice(2).map((a, i) => (i < 3 ? path.resolve(a) : a));
const noNative = require('./native.js').nativeMissing(binDir, ['deckprint', 'deckaudit', 'deckpunch', 'deckdiff', 'deckconvert']);
if (noNative) {
  console.log('FAIL: ' + noNative);
  process.exit(1);
}
const { DeckSession } = require(path.join(webDir, 'session.js'));
const { Protocol } = require(path.join(webDir, 'protocol.js'));
const RECORD = Protocol.deck.recordBytes;
const LINE = Protocol.lineKind;
const createDeckview = require(path.join(webDir, 'deckview.js'));

// A small deterministic generator, so that a failure can be replayed by seed.
let seed = Number(seedArg || 20261214) >>> 0;
function random() {
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(random() * n);
// The head of a file the page identifies it from, as the worker takes it.
const HEAD = 1 << 14;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'deckview-exact-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

function native(program, args, input, cwd) {
  const r = spawnSync(path.join(binDir, program), args, { input, cwd, maxBuffer: 1 << 30 });
  if (r.error) throw r.error;
  return { out: r.stdout, status: r.status };
}

// ---------------------------------------------------------------- decks

// A text of card lines: words and runs of blanks, some lines long.
function randomText(lines) {
  const chars = ' !"#$%&\'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_';
  const out = [];
  for (let i = 0; i < lines; i++) {
    let line = '';
    const length = below(5) === 0 ? 80 : below(81);
    while (line.length < length) {
      if (below(4) === 0) line += ' '.repeat(1 + below(20));
      else line += chars[1 + below(chars.length - 1)].repeat(1 + below(3));
    }
    out.push(line.slice(0, length));
  }
  return out.join('\n') + '\n';
}

function punch(text, options) {
  const r = native('deckpunch', options, text);
  if (r.status !== 0) throw new Error('deckpunch ' + options.join(' ') + ' failed');
  return Buffer.from(r.out);
}

const records = (deck) => Math.floor(deck.length / RECORD);
const word = (deck, n, k) => deck[(n - 1) * RECORD + 2 * k] | (deck[(n - 1) * RECORD + 2 * k + 1] << 8);
function setColumn(deck, n, k, value) {
  const w = ((value & 0o7777) << 4) | (word(deck, n, k) & 15);
  deck[(n - 1) * RECORD + 2 * k] = w & 255;
  deck[(n - 1) * RECORD + 2 * k + 1] = w >> 8;
}
const column = (deck, n, k) => word(deck, n, k) >> 4;

// Damage of every kind the checks know, and noise, to random records.
function damage(deck, times) {
  for (let i = 0; i < times && records(deck) > 0; i++) {
    const n = 1 + below(records(deck));
    switch (below(6)) {
      case 0: // marker bits
        setColumn(deck, n, 0, column(deck, n, 0) & ~(below(3) === 0 ? 0o3000 : 0o1000));
        break;
      case 1: // a data column changed: the checksum fails
        setColumn(deck, n, 2 + below(78), below(4096));
        break;
      case 2: // a sequence gap or repeat
        setColumn(deck, n, 0, (column(deck, n, 0) & ~0o377) | below(256));
        break;
      case 3: // a record of noise
        for (let b = 0; b < RECORD; b++) deck[(n - 1) * RECORD + b] = below(256);
        break;
      case 4: // marker and checksum at once
        setColumn(deck, n, 0, column(deck, n, 0) & ~0o3000);
        setColumn(deck, n, 5, column(deck, n, 5) ^ 0o1234);
        break;
      default: // checksum bit cleared: no checksum to check
        setColumn(deck, n, 0, column(deck, n, 0) & ~0o400);
    }
  }
  return deck;
}

function cases() {
  const list = [];
  for (const name of fs.readdirSync(examplesDir).filter((f) => f.endsWith('.deck')).sort()) {
    list.push({ name, deck: fs.readFileSync(path.join(examplesDir, name)) });
  }
  const text = randomText(400);
  list.push({ name: 'random sound', deck: punch(text, ['--noise', '7']) });
  list.push({ name: 'random packed', deck: punch(randomText(300).replace(/ +\n/g, '\n').split('\n').map((l) => l.slice(0, 50)).join('\n'), ['--packed']) });
  list.push({ name: 'every gap as fill, from 250', deck: punch(text, ['--fill-every-gap', '--first-seq', '250']) });
  // Longer than one read chunk (2048 records) and many index segments.
  list.push({ name: 'long, damaged', deck: damage(punch(text, ['--repeat', '40']), 25) });
  for (let i = 0; i < 6; i++) {
    const deck = damage(punch(randomText(30 + below(300)), below(2) ? [] : ['--fill-every-gap']), 1 + below(6));
    list.push({ name: `random damaged ${i}`, deck });
  }
  // Cut short: at a record end (the last image is not whole, or the end
  // mark is missing), and inside a record.
  const whole = punch(randomText(200), []);
  list.push({ name: 'cut at a record end', deck: whole.subarray(0, RECORD * Math.floor(records(whole) / 2)) });
  list.push({ name: 'cut inside a record', deck: whole.subarray(0, RECORD * 3 + 77) });
  list.push({ name: 'no end mark', deck: punch(randomText(20), ['--no-end-mark']) });
  list.push({ name: 'one noise record', deck: damage(Buffer.alloc(RECORD), 1) });
  list.push({ name: 'empty', deck: Buffer.alloc(0) });
  return list;
}

// Hollerith cards: punches as column values (bit 11 row 12, bit 10 row 11,
// bit 9 row 0, bit 9 - d row d), made here from the rows.
const rows = (...punched) => punched.reduce((v, r) => v | (r === 12 ? 1 << 11 : r === 11 ? 1 << 10 : 1 << (9 - r)), 0);
// Punches that are characters in every code (blank, digits, letters, the
// minus and the slash), some that are in one code and not another, and
// some in none; the last two kinds make the failures to report.
const SHARED = [0, ...[0, 1, 2, 3, 4, 5, 6, 7, 8, 9].map((d) => rows(d))];
for (let d = 1; d <= 9; d++) SHARED.push(rows(12, d), rows(11, d));
for (let d = 2; d <= 9; d++) SHARED.push(rows(0, d));
SHARED.push(rows(11), rows(0, 1));
const SOME = [rows(12), rows(12, 8, 3), rows(12, 8, 2), rows(12, 8, 4), rows(11, 8, 3), rows(0, 8, 3), rows(8, 3), rows(8, 7), rows(12, 0, 1), rows(11, 0, 9)];
const NONE = [rows(12, 11, 0), rows(12, 11, 3, 4), rows(1, 2), 0o7777];

// A deck of `count` Hollerith cards: mostly characters of every code, runs
// of blanks, and now and then a column of another kind.
function cardDeck(count) {
  const deck = Buffer.alloc(RECORD * count);
  for (let n = 1; n <= count; n++) {
    const length = below(81);
    for (let k = 0; k < length; k++) {
      const pick = below(40);
      const v = pick === 0 ? NONE[below(NONE.length)] : pick < 4 ? SOME[below(SOME.length)] : pick < 10 ? 0 : SHARED[below(SHARED.length)];
      setColumn(deck, n, k, v);
    }
  }
  return deck;
}

function cardCases() {
  const list = [];
  list.push({ name: 'cards', deck: cardDeck(300) });
  // Longer than a read piece, and every card a character of every code.
  const clean = cardDeck(2500);
  for (let n = 1; n <= 2500; n++) {
    for (let k = 0; k < 80; k++) if (!SHARED.includes(column(clean, n, k))) setColumn(clean, n, k, 0);
  }
  list.push({ name: 'clean cards', deck: clean });
  list.push({ name: 'cards cut inside a record', deck: cardDeck(40).subarray(0, RECORD * 39 + 51) });
  list.push({ name: 'a column-binary deck', deck: fs.readFileSync(path.join(examplesDir, 'sample.deck')) });
  return list;
}

// ---------------------------------------------------------------- checks

let failures = 0;
function expectEqual(what, got, want) {
  const a = Buffer.isBuffer(got) ? got : Buffer.from(got, 'latin1');
  const b = Buffer.isBuffer(want) ? want : Buffer.from(want, 'latin1');
  if (a.equals(b)) return;
  failures++;
  let at = 0;
  while (at < a.length && at < b.length && a[at] === b[at]) at++;
  const line = b.subarray(0, at).toString('latin1').split('\n').length;
  console.log(`FAIL: ${what}: ${a.length} bytes, expected ${b.length}; first difference at byte ${at} (line ${line})`);
  console.log('  got:      ' + JSON.stringify(a.subarray(Math.max(0, at - 40), at + 40).toString('latin1')));
  console.log('  expected: ' + JSON.stringify(b.subarray(Math.max(0, at - 40), at + 40).toString('latin1')));
}
function expectSame(what, got, want) {
  if (JSON.stringify(got) !== JSON.stringify(want)) {
    failures++;
    console.log(`FAIL: ${what}: got ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
  }
}

function collect(run) {
  const parts = [];
  const status = run((bytes) => parts.push(Buffer.from(bytes)));
  return { out: Buffer.concat(parts), status };
}

// Opens the deck as the worker does: its file for the saves, its bytes for
// the windows.
function openDeck(s, file, deck) {
  s.open(deck.length, (start, end) => deck.subarray(start, end));
}

// The one read, front to back from record `from`, in pieces of random sizes
// (a part of a record, a few records, many), until the passes are done.
function readAll(s, deck, from) {
  for (let at = s.readFrom(from); ; ) {
    const n = Math.min(Math.max(deck.length - at, 0), 1 + below(below(3) === 0 ? 400 : 200000));
    const finished = s.feed(deck.subarray(at, at + n));
    at += n;
    if (finished || at >= deck.length) break;
  }
}

function checkDeck(s, name, file, deck) {
  // Save audit, and the audit pass.
  const audit = native('deckaudit', [file]);
  const saved = collect((sink) => s.exportAudit(sink));
  expectEqual(`${name}: Save audit`, saved.out, audit.out);
  expectSame(`${name}: Save audit status`, saved.status, audit.status);
  openDeck(s, file, deck);
  s.listBegin(1, 1, false);
  readAll(s, deck, 1);
  const state = s.auditState();
  expectSame(`${name}: audit done`, state.done, true);
  expectSame(`${name}: records`, state.records, records(deck));
  expectSame(`${name}: tail bytes`, state.tailBytes, deck.length % RECORD);
  const said = [...new Set([...audit.out.toString('latin1').matchAll(/^Record (\d+) /gm)].map((m) => Number(m[1])))];
  const damagedRecords = s.auditDamaged(0, state.damaged).map((d) => d.record);
  expectSame(`${name}: damaged records`, damagedRecords, said);

  // Save cards as: the deck, and its damaged records alone.
  checkSaveCards(s, name, Protocol.savedCards.all, file, ['-f', 'bin']);
  checkSaveCards(s, `${name}, damaged only`, Protocol.savedCards.damaged, deckOf(deck, damagedRecords, 'damaged-only.deck'), ['-f', 'bin']);

  // Every record as the Records view shows it.
  const full = native('deckaudit', ['-f', '-a', file]);
  let shown = '';
  for (let n = 1; n <= state.records; n++) shown += s.record(n).text;
  expectEqual(`${name}: records shown`, shown, full.out);

  // The listing: saved, and shown window by window.
  const starts = [[1, 1]];
  if (state.records > 1) starts.push([1 + below(state.records), 1 + below(157)], [2, 157]);
  for (const [rec1, col1] of starts) {
    for (const [unpacked, keep] of [[false, false], [true, false], [false, true], [true, true]]) {
      const args = [...(unpacked ? ['-u'] : []), ...(keep ? ['-k'] : []), '-r', String(rec1), '-c', String(col1), file];
      const what = `${name}: deckprint ${args.slice(0, -1).join(' ')}`;
      const listing = native('deckprint', args);
      const savedListing = collect((sink) => s.exportListing(rec1, col1, unpacked, keep, sink));
      expectEqual(`${what}: Save listing`, savedListing.out, listing.out);
      expectSame(`${what}: Save listing status`, savedListing.status, listing.status);

      s.listBegin(rec1, col1, keep);
      readAll(s, deck, s.readStart());
      const ls = s.listState();
      expectSame(`${what}: listing done`, ls.done, true);
      let text = '';
      const rows = [];
      for (let first = 0; first < ls.lines; ) {
        const got = s.lines(first, 1 + below(700), unpacked);
        if (got.lines.length === 0) break;
        text += got.raw;
        rows.push(...got.rows);
        first += got.lines.length;
      }
      expectEqual(`${what}: lines shown`, text, listing.out);
      // Each line's row says what it is: a check message about its record,
      // a line of that record's octal dump, or an image.
      const shownLines = text.split('\n');
      const wrongRow = rows.findIndex((row, i) => {
        const line = shownLines[i];
        if (row.kind === LINE.message) return !line.startsWith(`Record ${row.from} `) || row.from !== row.to;
        if (row.kind === LINE.dump) return !/^( [0-7]{4}){16}$/.test(line) || row.from !== row.to;
        return row.kind !== LINE.image || row.from > row.to;
      });
      expectSame(`${what}: first line whose row is wrong`, wrongRow, -1);
      expectSame(`${what}: line count`, ls.lines, listing.out.toString('latin1').split('\n').length - 1);
      if (unpacked) continue;
      // The line shown for a record: the first image line that takes codes from it.
      for (let t = 0; t < 12 && state.records > 0; t++) {
        const r = 1 + below(state.records);
        const want = rows.findIndex((row) => row.kind === LINE.image && row.from <= r && row.to >= r);
        expectSame(`${what}: line of record ${r}`, s.lineOfRecord(r), want);
      }
    }
  }
}

// "Save cards as…" in every layout the library writes, the cards `which`
// names (Protocol.savedCards), against deckconvert -t LAYOUT of `file`
// (`args`: its --format and --hollerith): the bytes, the exit status and,
// when a card does not convert, the message.
function checkSaveCards(s, what, which, file, args) {
  for (const layout of s.layouts()) {
    const parts = [];
    const got = s.exportCards(layout, which, file, (b) => parts.push(Buffer.from(b)));
    const program = spawnSync(path.join(binDir, 'deckconvert'), [...args, '-t', layout, file], { maxBuffer: 1 << 30 });
    const label = `${what}: Save cards as ${layout} (deckconvert ${[...args, '-t', layout].join(' ')})`;
    expectSame(`${label}: status`, got.status, program.status);
    if (program.status === 0) expectEqual(label, Buffer.concat(parts), program.stdout);
    else expectSame(`${label}: trouble`, `deckconvert: ${got.trouble}\n`, program.stderr.toString('utf8'));
  }
}

// Records `numbers` of a deck, as a deck file of their own.
function deckOf(deck, numbers, name) {
  return writeTo(name, Buffer.concat(numbers.map((n) => deck.subarray((n - 1) * RECORD, n * RECORD))));
}

// A deck read as Hollerith cards in `code`: the same checks as a deck's.
function checkCards(s, name, file, deck, code) {
  const h = `--hollerith=${code}`;
  const what = `${name} in ${code}`;
  const open = () => s.open(deck.length, (start, end) => deck.subarray(start, end), code);
  open();
  const audit = native('deckaudit', [h, file]);
  const saved = collect((sink) => s.exportAudit(sink));
  expectEqual(`${what}: Save audit`, saved.out, audit.out);
  expectSame(`${what}: Save audit status`, saved.status, audit.status);
  open();
  s.listBegin(1, 1, false);
  readAll(s, deck, 1);
  const state = s.auditState();
  expectSame(`${what}: audit done`, state.done, true);
  expectSame(`${what}: records`, state.records, records(deck));
  let markers = 0;
  for (let n = 1; n <= records(deck); n++) if ((column(deck, n, 0) & 0o3000) === 0o3000) markers++;
  expectSame(`${what}: column-binary records`, state.columnBinary, markers);
  const said = [...new Set([...audit.out.toString('utf8').matchAll(/^Record (\d+) column/gm)].map((m) => Number(m[1])))];
  expectSame(`${what}: records with failures`, s.auditDamaged(0, state.damaged).map((d) => d.record), said);

  // Each record as the Records view shows it, its failures (deckaudit's
  // lines) and its characters as the Card view prints them.
  const full = native('deckaudit', [h, '-f', '-a', file]);
  const listing = native('deckprint', [h, file]);
  const lines = listing.out.toString('utf8').split('\n');
  let shown = '';
  let messages = '';
  let wrongChars = 0;
  for (let n = 1; n <= state.records; n++) {
    const r = s.record(n);
    shown += r.text;
    messages += r.messages.map((m) => m + '\n').join('');
    if (r.chars.length !== 80 || r.chars.join('').trimEnd() !== lines[n - 1]) wrongChars++;
    if ((r.failed !== 0) !== (r.messages.length > 0)) wrongChars++;
  }
  expectEqual(`${what}: records shown`, Buffer.from(shown, 'utf8'), full.out);
  expectEqual(`${what}: failures shown`, Buffer.from(messages, 'utf8'), audit.out.toString('utf8').split('\n').filter((l) => / column \d+: /.test(l)).map((l) => l + '\n').join(''));
  expectSame(`${what}: cards whose printed characters are not their listing line`, wrongChars, 0);

  for (const rec1 of [1, 1 + below(Math.max(1, state.records)), state.records + 1]) {
    const w = `${what}: deckprint ${h} -r ${rec1}`;
    const want = native('deckprint', [h, '-r', String(rec1), file]);
    const savedListing = collect((sink) => s.exportListing(rec1, 1, false, false, sink));
    expectEqual(`${w}: Save listing`, savedListing.out, want.out);
    expectSame(`${w}: Save listing status`, savedListing.status, want.status);
    s.listBegin(rec1, 1, false);
    const ls = s.listState();
    expectSame(`${w}: listing done`, ls.done, true);
    let text = '';
    for (let first = 0; first < ls.lines; ) {
      const got = s.lines(first, 1 + below(700), false);
      if (got.lines.length === 0) break;
      text += got.raw;
      if (got.rows.some((row, k) => row.kind !== LINE.image || row.from !== rec1 + first + k || row.to !== row.from)) {
        expectSame(`${w}: rows of lines ${first}..`, got.rows.slice(0, 1), [{ kind: LINE.image, from: rec1 + first, to: rec1 + first }]);
      }
      first += got.lines.length;
    }
    expectEqual(`${w}: lines shown`, Buffer.from(text, 'utf8'), want.out);
    const r = 1 + below(Math.max(1, state.records));
    expectSame(`${w}: line of record ${r}`, s.lineOfRecord(r), r >= rec1 ? r - rec1 : -1);
  }
}

// What the engine tells a file's first cards to be, from its size and
// first bytes, read as bin.
function checkKinds(s) {
  const K = Protocol.content;
  const sample = fs.readFileSync(path.join(examplesDir, 'sample.deck'));
  const cards = fs.readFileSync(path.join(examplesDir, 'hollerith.deck'));
  const text = Buffer.from('C     A FORTRAN CARD\n      END\n');
  const lowBits = Buffer.from(cards.subarray(0, 480));
  lowBits[4] |= 1; // a word with a low bit set: no card of ours
  const cases = [
    ['a deck', sample, K.deck],
    ['Hollerith cards', cards, K.hollerith],
    ['an empty file', Buffer.alloc(0), K.noCard],
    ['less than a record', Buffer.alloc(100, 0xff), K.noCard],
    ['zeros', Buffer.alloc(RECORD * 3), K.hollerith],
    ['whole records of noise', Buffer.concat([Buffer.alloc(2, 0xff), lowBits.subarray(2)]), K.deck],
    ['cards with a tail', Buffer.concat([cards.subarray(0, 320), Buffer.alloc(7)]), K.deck],
  ];
  for (const [name, bytes, want] of cases) {
    expectSame(`the content of ${name}`, s.content(bytes.subarray(0, 480), bytes.length, 'bin', '029'), want);
  }
  expectSame('the content of a text', s.content(text, text.length, 'text', '029'), K.hollerith);
}

// A deck's cards as keys: each record's 80 column values, the low bits
// of its words left out.
function cardKeys(deck) {
  const keys = [];
  for (let at = 0; at + RECORD <= deck.length; at += RECORD) {
    keys.push(Protocol.columnsOf(deck.subarray(at, at + RECORD)).join(','));
  }
  return keys;
}

// A copy of the deck with cards lost, doubled and changed, and its low bits
// stirred (which never matter).
function mutated(deck) {
  const cards = [];
  for (let at = 0; at + RECORD <= deck.length; at += RECORD) cards.push(Buffer.from(deck.subarray(at, at + RECORD)));
  for (let k = below(4); k > 0 && cards.length > 0; k--) {
    const i = below(cards.length);
    const what = below(3);
    if (what === 0) cards.splice(i, 1);
    else if (what === 1) cards.splice(i, 0, Buffer.from(cards[i]));
    else cards[i][2 + 2 * below(79)] ^= 0x10 << below(4);
  }
  for (const card of cards) card[2 * below(80)] ^= below(16);
  return Buffer.concat(cards);
}

// The open deck compared with another as the page compares them: the
// changes applied to the first deck's cards give the second's, and Save
// comparison is deckdiff's output and status, in octal and as cards.
function checkCompare(s, name, deck, other) {
  const a = path.join(work, 'first.deck');
  const b = path.join(work, 'second.deck');
  fs.writeFileSync(a, deck);
  fs.writeFileSync(b, other);
  openDeck(s, a, deck);
  const slice = (start, end) => other.subarray(start, end);
  const got = s.compare(other.length, slice, ['first.deck', 'second.deck']);
  const plain = native('deckdiff', ['first.deck', 'second.deck'], undefined, work);
  expectSame(`${name}: compared, status`, got.status, plain.status);
  if (got.status === 2) {
    expectSame(`${name}: compared, trouble`, `deckdiff: ${got.trouble}\n`, spawnSync(path.join(binDir, 'deckdiff'), ['first.deck', 'second.deck'], { cwd: work }).stderr.toString('utf8'));
  } else {
    checkChangeRows(s, name, deck, other, got.counts);
    // Save cards as, different cards only: this deck's cards that the comparison changes or removes.
    const changed = s
      .changeRows(0, got.counts.rows + 1)
      .filter((row) => row.kind === 'changed' || row.kind === 'removed')
      .map((row) => row.n);
    checkSaveCards(s, `${name}, different only`, Protocol.savedCards.changed, deckOf(deck, changed, 'different-only.deck'), ['-f', 'bin']);
  }
  for (const code of ['', '029']) {
    const saved = collect((sink) => s.exportCompare(code, ['first.deck', 'second.deck'], sink));
    const args = code ? [`--hollerith=${code}`, 'first.deck', 'second.deck'] : ['first.deck', 'second.deck'];
    const program = native('deckdiff', args, undefined, work);
    expectEqual(`${name}: Save comparison ${args.join(' ')}`, saved.out, program.out);
    expectSame(`${name}: Save comparison status ${args.join(' ')}`, saved.status, program.status);
  }
}

// The comparison's rows applied to the first deck's cards give the
// second's; every record's partner is its card of the second deck (the
// same card where the record is neither changed nor removed), as
// otherCard reads it.
function checkChangeRows(s, name, deck, other, counts) {
  const keys = cardKeys(deck);
  const want = cardKeys(other);
  const rows = s.changeRows(0, counts.rows + 1);
  expectSame(`${name}: rows`, rows.length, counts.rows);
  const made = [];
  let next = 1;
  for (const row of rows) {
    const before = row.kind === 'added' ? row.after + 1 : row.n;
    while (next < before) made.push(keys[next++ - 1]);
    if (row.kind !== 'removed') made.push(want[row.other - 1]);
    if (row.kind !== 'added') next = row.n + 1;
  }
  while (next <= keys.length) made.push(keys[next++ - 1]);
  expectSame(`${name}: the changes make the second deck from the first`, made.join('|'), want.join('|'));
  const cols = (bytes, k) => Protocol.columnsOf(bytes.subarray((k - 1) * RECORD, k * RECORD));
  for (let n = 1; n <= records(deck); n++) {
    const r = s.recordChange(n);
    if (r.kind === 'removed') {
      expectSame(`${name}: record ${n} removed, no partner`, r.partner, 0);
    } else {
      expectSame(`${name}: the partner of record ${n}`, s.otherCard(r.partner), cols(other, r.partner));
      if (!r.kind) expectSame(`${name}: record ${n}, the same card`, s.otherCard(r.partner), cols(deck, n));
    }
  }
  expectSame(`${name}: no card past the other deck's`, s.otherCard(records(other) + 1), null);
}

// ---------------------------------------------------------------- card files

// The layouts deckconvert --identify finds for a file: the one taken first,
// then the others that fit; [] for no card file.
function identified(file) {
  const said = spawnSync(path.join(binDir, 'deckconvert'), ['--identify', file]).stdout.toString('utf8');
  const m = /^[^:]*: (\w+), \d+ cards?[^\n]*?(?:; also fits ([\w, ]+): \w+ taken)?$/m.exec(said);
  return m ? [m[1], ...(m[2] ? m[2].split(', ') : [])] : [];
}

// A card file as the page reads it: its layouts told from its head, the
// cards converted from it, and the saves against the programs with
// --format=LAYOUT; `code` the card code the page shows the cards in ('' as
// a deck); `forced`, a layout chosen in place of the one identified.
function checkCardFile(s, name, file, code, forced = '') {
  const bytes = fs.readFileSync(file);
  const fits = s.identify(bytes.subarray(0, HEAD), bytes.length, code || '029');
  if (!forced) {
    const want = identified(file);
    expectSame(`${name}: layouts`, [...fits].sort(), [...want].sort());
    expectSame(`${name}: layout taken`, fits[0], want[0]);
  }
  const layout = forced || fits[0] || 'bin';
  const h = code ? [`--hollerith=${code}`] : [];
  const slice = (start, end) => bytes.subarray(start, end);
  // The file itself, its layout decoded by the engine as its pieces arrive.
  s.open(bytes.length, slice, code, layout, code || '029');
  let deck = bytes;
  if (layout !== 'bin') {
    s.listBegin(1, 1, false);
    readAll(s, bytes, 1);
    const cards = s.cardState();
    const program = spawnSync(path.join(binDir, 'deckconvert'), ['-f', layout, '-t', 'bin', ...(code ? [`--code=${code}`] : []), file]);
    deck = program.stdout;
    if (program.status === 0) {
      expectSame(`${name}: cards read as they come`, [cards.status, cards.done, cards.cards], [0, true, records(deck)]);
    } else if (cards.status === 0) {
      // Damaged cbn columns are read as their bytes stand (counted below),
      // where a conversion refuses them.
      expectSame(`${name}: refused for`, /: (parity|card mark out of place)\n$/.test(program.stderr.toString('utf8')), true);
      deck = null;
    } else {
      // The cards before the one that cannot be read, and the card named as the program names it.
      expectSame(`${name}: the cards read, trouble`, `deckconvert: ${file}: ${cards.why}\n`, program.stderr.toString('utf8'));
      expectSame(`${name}: the cards read`, [cards.done, cards.cards], [true, cards.faultCard - 1]);
      // The cards before it, as deckconvert converts the file's bytes before it.
      let end = cards.cards * (layout === 'ebcdic' ? 80 : RECORD);
      if (layout === 'text') for (let k = 0, at = 0; k < cards.cards; k++, end = at) at = bytes.indexOf(10, at) + 1;
      const before = spawnSync(path.join(binDir, 'deckconvert'), ['-f', layout, '-t', 'bin', ...(code ? [`--code=${code}`] : []), writeTo('before', bytes.subarray(0, end))]);
      deck = before.stdout;
    }
    const listing = spawnSync(path.join(binDir, 'deckprint'), [`--format=${layout}`, ...h, file]);
    const parity = /(\d+) columns fail the parity check, the first in record (\d+), column (\d+)/.exec(listing.stderr.toString('utf8'));
    expectSame(`${name}: parity errors`, [cards.parityColumns, cards.parityRecord, cards.parityColumn], parity ? parity.slice(1).map(Number) : [0, 0, 0]);
    // Every card from its own slice, from the last back to the first: each
    // window far from the one before it.
    for (let n = cards.cards; n >= 1; n--) {
      const got = s.record(n).cols;
      if (deck) expectSame(`${name}: card ${n} from its slice`, got, Protocol.columnsOf(deck.subarray((n - 1) * RECORD, n * RECORD)));
    }
    if (!code) {
      // Column-binary records: the listing the read indexed, shown window
      // by window, as deckprint --format lists the file.
      const ls = s.listState();
      expectSame(`${name}: listing done`, ls.done, true);
      let text = '';
      for (let first = 0; first < ls.lines; ) {
        const got = s.lines(first, 1 + below(700), false);
        if (got.lines.length === 0) break;
        text += got.raw;
        first += got.lines.length;
      }
      expectEqual(`${name}: lines shown`, text, native('deckprint', [`--format=${layout}`, file]).out);
      expectSame(`${name}: line count`, ls.lines, native('deckprint', [`--format=${layout}`, file]).out.toString('latin1').split('\n').length - 1);
    }
  }
  const format = layout === 'bin' ? [] : [`--format=${layout}`];
  const listing = native('deckprint', [...format, ...h, file]);
  const savedListing = collect((sink) => s.exportListing(1, 1, false, false, sink));
  expectEqual(`${name}: Save listing`, savedListing.out, listing.out);
  expectSame(`${name}: Save listing status`, savedListing.status, listing.status);
  const audit = native('deckaudit', [...format, ...h, file]);
  const savedAudit = collect((sink) => s.exportAudit(sink));
  expectEqual(`${name}: Save audit`, savedAudit.out, audit.out);
  expectSame(`${name}: Save audit status`, savedAudit.status, audit.status);
  checkSaveCards(s, name, Protocol.savedCards.all, file, ['-f', layout, ...h]);
  return { deck, layout };
}

// The example decks in each layout the programs write them in, some
// damaged, and files whose head alone tells their layout.
function checkLayouts(s) {
  const convert = (from, layout, to, args = []) =>
    spawnSync(path.join(binDir, 'deckconvert'), ['-t', layout, ...args, '-o', to, '--force', from]).status === 0;
  for (const example of ['sample.deck', 'hollerith.deck', 'packed.deck', 'damaged.deck']) {
    const from = path.join(examplesDir, example);
    const code = fs.readFileSync(from).readUInt16LE(0) >> 4 >= 0o3000 ? '' : '029';
    checkCardFile(s, example, from, code);
    for (const layout of ['cbn', 'ebcdic', 'text']) {
      const file = path.join(work, `${example}.${layout}`);
      if (!convert(from, layout, file)) continue; // cards no such file can hold
      checkCardFile(s, `${example} as ${layout}`, file, code || layout === 'text' ? code || '029' : '');
    }
  }
  // Damage: a cbn byte with its parity turned, a card cut short, a text
  // line too long and one with a character the code lacks.
  const cbn = fs.readFileSync(path.join(work, 'hollerith.deck.cbn'));
  const parity = Buffer.from(cbn);
  parity[RECORD + 7] ^= 0x01;
  parity[3 * RECORD + 100] ^= 0x02;
  const text = fs.readFileSync(path.join(work, 'hollerith.deck.text'), 'latin1');
  const damaged = [
    ['a cbn file with parity errors', 'parity.cbn', parity, 'cbn'],
    ['a cbn file cut short', 'cut.cbn', cbn.subarray(0, 2 * RECORD + 31), 'cbn'],
    ['a text with a long line', 'long.txt', Buffer.from(text.replace('\n', '\n' + 'X'.repeat(81) + '\n'), 'latin1'), 'text'],
    ['a text with a character 029 lacks', 'lower.txt', Buffer.from(text + '`\n', 'latin1'), 'text'],
  ];
  for (const [name, file, bytes, layout] of damaged) {
    fs.writeFileSync(path.join(work, file), bytes);
    checkCardFile(s, `${name}, identified`, path.join(work, file), '029');
    checkCardFile(s, `${name}, read as ${layout}`, path.join(work, file), '029', layout);
  }
  for (const example of ['sample.deck', 'hollerith.deck', 'packed.deck']) {
    fs.copyFileSync(path.join(examplesDir, example), path.join(work, example));
  }
  checkCompareLayout(s, 'sample.deck', 'packed.deck.cbn', '');
  checkCompareLayout(s, 'sample.deck', 'sample.deck.cbn', '');
  checkCompareLayout(s, 'hollerith.deck', 'hollerith.deck.text', '029');
  checkCompareLayout(s, 'hollerith.deck', 'hollerith.deck.ebcdic', '');
  checkCompareLayout(s, 'sample.deck.cbn', 'packed.deck', '');
  checkCompareLayout(s, 'hollerith.deck.text', 'hollerith.deck.cbn', '029');
  // Larger than the head that is identified: the layouts judged on it, the
  // lengths on the whole file; a text line cut by the head's end.
  const big = [];
  const card = 'A CARD OF TEXT';
  while (big.join('\n').length < HEAD + 5000) big.push(card, '~raw ' + Array.from({ length: 80 }, (_, k) => (k * 37).toString(8).padStart(4, '0')).join(' '));
  const bigText = Buffer.from(big.join('\n') + '\n', 'latin1');
  expectSame('a large text: layouts from its head', s.identify(bigText.subarray(0, HEAD), bigText.length, '029'), ['text']);
  const cards = fs.readFileSync(path.join(work, 'hollerith.deck.cbn'));
  const bigCbn = Buffer.concat(Array.from({ length: Math.ceil((HEAD + 1000) / cards.length) }, () => cards));
  expectSame('a large cbn file: layouts from its head', s.identify(bigCbn.subarray(0, HEAD), bigCbn.length, '029'), identified(writeTo('big.cbn', bigCbn)));
  expectSame('a large cbn file with one byte more: no ebcdic', s.identify(bigCbn.subarray(0, HEAD), bigCbn.length + 1, '029'), ['cbn']);
}

// A deck compared with a card file of another layout, each read in its
// layout as the page reads it: the comparison and Save comparison are
// deckdiff --format=auto's, and every card of the other file is read from
// its own slice as the comparison read it.
function checkCompareLayout(s, deckName, otherName, code) {
  // A file as the page reads it: {bytes, layout}.
  const read = (name) => {
    const bytes = fs.readFileSync(path.join(work, name));
    return { bytes, layout: s.identify(bytes.subarray(0, HEAD), bytes.length, '029')[0] };
  };
  const deck = read(deckName);
  const other = read(otherName);
  const slice = (start, end) => other.bytes.subarray(start, end);
  s.open(deck.bytes.length, (start, end) => deck.bytes.subarray(start, end), '', deck.layout);
  const names = [deckName, otherName];
  const args = ['--format=auto', ...(code ? [`--hollerith=${code}`] : []), ...names];
  const program = native('deckdiff', args, undefined, work);
  const got = s.compare(other.bytes.length, slice, names, other.layout, code || '029');
  expectSame(`${names.join(' against ')}: compared, status`, got.status, program.status);
  const saved = collect((sink) => s.exportCompare(code, names, sink));
  expectEqual(`deckdiff ${args.join(' ')}: Save comparison`, saved.out, program.out);
  expectSame(`deckdiff ${args.join(' ')}: Save comparison status`, saved.status, program.status);
  const records = (file) =>
    file.layout === 'bin'
      ? file.bytes
      : spawnSync(path.join(binDir, 'deckconvert'), ['-f', file.layout, '-t', 'bin', ...(code ? [`--code=${code}`] : []), path.join(work, file === deck ? deckName : otherName)]).stdout;
  if (got.status !== 2) checkChangeRows(s, names.join(' against '), records(deck), records(other), got.counts);
}

function writeTo(name, bytes) {
  const file = path.join(work, name);
  fs.writeFileSync(file, bytes);
  return file;
}

async function main() {
  const M = await createDeckview({
    wasmBinary: fs.readFileSync(path.join(webDir, 'deckview.wasm')),
    print: (t) => console.log('module: ' + t),
    printErr: (t) => console.log('module: ' + t),
  });
  const s = new DeckSession(M);
  // The layouts cards are saved in are the library's: those deckconvert -t takes.
  const help = spawnSync(path.join(binDir, 'deckconvert'), ['--help']).stdout.toString('utf8');
  const to = /the layout to write: ([^\n]*)/.exec(help);
  expectSame('the layouts cards are saved in', s.layouts(), to ? to[1].split(/, | or /) : []);
  checkKinds(s);
  checkLayouts(s);
  let n = 0;
  for (const c of cases()) {
    const file = path.join(work, `deck${n++}.deck`);
    fs.writeFileSync(file, c.deck);
    openDeck(s, file, c.deck);
    checkDeck(s, c.name, file, c.deck);
  }
  for (const c of cardCases()) {
    const file = path.join(work, `deck${n++}.deck`);
    fs.writeFileSync(file, c.deck);
    for (const code of Protocol.cardCodes) checkCards(s, c.name, file, c.deck, code);
  }
  const decks = [...cases()];
  decks.forEach((c, k) => {
    checkCompare(s, `${c.name} against a changed copy`, c.deck, mutated(c.deck));
    checkCompare(s, `${c.name} against the next deck`, c.deck, decks[(k + 1) % decks.length].deck);
  });
  // Records past 2 and 4 GiB are read from their own place (file offsets
  // cross into the module as two 32-bit halves): a sparse file of 5 GiB
  // with a record of the sample deck written at each of those places.
  const sparse = path.join(work, 'sparse.deck');
  const fd = fs.openSync(sparse, 'w+');
  const sample = fs.readFileSync(path.join(examplesDir, 'sample.deck'));
  const far = [13421775, 26843546, 33554431]; // records just past 2 GiB and 4 GiB, and the last
  far.forEach((n, k) => fs.writeSync(fd, sample, RECORD * k, RECORD, (n - 1) * RECORD));
  fs.ftruncateSync(fd, 5 * 1024 * 1024 * 1024);
  s.open(fs.fstatSync(fd).size, (start, end) => {
    const bytes = Buffer.alloc(end - start);
    fs.readSync(fd, bytes, 0, bytes.length, start);
    return bytes;
  });
  far.forEach((n, k) => {
    const r = s.record(n);
    const want = [];
    for (let c = 0; c < 80; c++) want.push(sample.readUInt16LE(RECORD * k + 2 * c) >> 4);
    expectSame(`record ${n} of a 5 GiB file`, r && r.cols, want);
  });
  fs.closeSync(fd);
  fs.rmSync(sparse);

  if (failures > 0) {
    console.log(`${failures} difference(s) from the native programs`);
    process.exit(1);
  }
  console.log(`deckview's listings and audits are the programs' own, byte for byte, on ${n} decks`);
}

main().catch((e) => {
  console.log(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
