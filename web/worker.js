// deckview's worker: the engine (deckview.js, deckview.wasm) works here, off
// the page's thread, and answers the page's requests (protocol.js).
//
// The deck's bytes flow one way: the File is read once, front to back, as a
// stream, and each piece is handed to the engine, which checks the records
// and indexes the listing in that one read. The stream is read by a worker
// of this worker's own, the reader (reader.js), a few pieces ahead of the
// engine: the browser goes on handing over the File's bytes while the
// engine works on a piece. The page's requests (a window of lines, a
// record, a search) are answered between pieces, each from its own small
// slice of the File, so the first lines show at once.
//
// A card file of another layout (cbn, ebcdic, text) is read the same way:
// the engine decodes its layout as the pieces arrive, and a window far from
// the read is decoded from its own slice of the File, from a card boundary
// the engine noted. The saves read the file itself, in its layout.
'use strict';

// Served, the scripts are files beside this one; in deckview.html they come
// before this one, in the same Blob.
if (typeof createDeckview === 'undefined') importScripts('deckview.js', 'protocol.js', 'session.js', 'reader.js');

const PROGRESS_MS = 100;

let session = null;
let current = null; // the deck open: {file, layout, textCode, records, rec1, col1, keep, unpacked, code, guessed, read}
let buckets = null; // damaged records per stretch of the overview strip
let bucketsSeen = 0;
let compared = null; // the file compared with the open one: {file, layout}

const ready = createDeckview({
  print: () => {},
  printErr: (text) => console.warn('deckview: ' + text),
}).then((M) => {
  session = new DeckSession(M);
});

const slices = new FileReaderSync();
function readSlice(file, start, end) {
  return new Uint8Array(slices.readAsArrayBuffer(file.slice(start, end)));
}

// A request refused for a reason the page shows as it is.
function refusal(reason) {
  return Object.assign(new Error(reason), { details: { notDeck: true } });
}

// ---------------------------------------------------------------- the read

// The reader (reader.js): a worker when one can be started, else a channel
// whose other end reads in this thread (the same reads, taking turns with
// the engine). A reader that fails is replaced by the channel, and the read
// going on starts again.
let reader = null;
let reading = null; // the read going on: {id, arrived, waiting}
let readCount = 0;

function readInThread() {
  const channel = new MessageChannel();
  serveReads(channel.port2);
  return channel.port1;
}

function startReader() {
  try {
    const url =
      typeof deckviewReaderSource === 'undefined'
        ? 'reader.js'
        : URL.createObjectURL(new Blob([deckviewReaderSource], { type: 'text/javascript' }));
    reader = new Worker(url, { name: READER });
    reader.addEventListener('error', (event) => {
      event.preventDefault();
      console.error(`deckview: the reader failed (${event.message || 'it did not start'}): the worker reads the File itself`);
      startReaderInThread();
    });
  } catch (e) {
    reader = readInThread();
  }
  reader.onmessage = ({ data }) => {
    const r = reading;
    if (!r || data.id !== r.id) return;
    if (r.waiting) {
      const resolve = r.waiting;
      r.waiting = null;
      resolve(data);
    } else {
      r.arrived.push(data);
    }
  };
}

function startReaderInThread() {
  const onmessage = reader.onmessage;
  if (reader.terminate) reader.terminate();
  reader = readInThread();
  reader.onmessage = onmessage;
  if (!reading) return;
  if (reading.waiting) reading.waiting({ lost: true });
  else reading.arrived.push({ lost: true });
}

// A read of `file` from byte `at` on through the reader: next() gives the
// pieces in order, {piece, done}, or {error}, or {lost} when the reader
// failed ({ended} when a later read has ended this one); give(buffer) hands
// a piece's buffer back once the engine has taken it; stop() ends the read.
function readPieces(file, at) {
  if (reading) {
    reader.postMessage({ stop: reading.id });
    if (reading.waiting) reading.waiting({ ended: true });
  }
  const r = { id: ++readCount, arrived: [], waiting: null };
  reading = r;
  reader.postMessage({ read: { id: r.id, file, at } });
  return {
    next: () =>
      r.arrived.length
        ? Promise.resolve(r.arrived.shift())
        : new Promise((resolve) => {
            r.waiting = resolve;
          }),
    give: (buffer) => {
      if (reading === r) reader.postMessage({ id: r.id, buffer }, [buffer]);
    },
    stop: () => {
      if (reading !== r) return;
      reader.postMessage({ stop: r.id });
      reading = null;
    },
  };
}

// Reads the deck from record `from` to its end (or until both passes are
// done) into the engine. A later read, or another deck, ends this one.
async function readDeck(deck, from) {
  const read = {};
  deck.read = read;
  const live = () => current === deck && deck.read === read;
  const source = readPieces(deck.file, session.readFrom(from));
  let lastProgress = 0;
  // Where the read's time goes: waiting for pieces, and the engine's work
  // on them (the copy into module memory with it).
  deck.times = { wait: 0, feed: 0 };
  try {
    for (;;) {
      const waited = performance.now();
      const got = await source.next();
      deck.times.wait += performance.now() - waited;
      if (!live()) break;
      if (got.lost) {
        // The reader failed: read again from where the passes need it.
        readDeck(deck, session.readStart());
        return;
      }
      if (got.error) throw new Error(got.error);
      const { piece, done } = got;
      const fed = performance.now();
      const finished = session.feed(piece);
      deck.times.feed += performance.now() - fed;
      source.give(piece.buffer);
      if (deck.fed) deck.fed();
      const now = performance.now();
      if (finished || done || now - lastProgress >= PROGRESS_MS) {
        lastProgress = now;
        if (progress()) break;
      }
      if (finished || done) break;
    }
  } catch (e) {
    if (live()) notDeck('The file cannot be read: ' + (e && e.message ? e.message : e));
  }
  if (deck.fed) deck.fed();
  source.stop();
}

// ---------------------------------------------------------------- events

function notDeck(reason) {
  current = null;
  Protocol.event(self, 'notDeck', { reason });
}

// Tells the page how far the passes are. Returns true when the deck turned
// out not to be one (and is closed).
function progress() {
  const audit = session.auditState();
  const list = session.listState();
  // A card file's cards, as many as the read has found.
  const cards = current.layout === 'bin' ? null : session.cardState();
  if (cards && cards.cards !== current.records) {
    current.records = cards.cards;
    if (cards.done) rebucket();
  }
  if (audit.damaged > bucketsSeen) {
    for (const d of session.auditDamaged(bucketsSeen, audit.damaged - bucketsSeen)) {
      buckets[Math.floor(((d.record - 1) * buckets.length) / current.records)]++;
    }
    bucketsSeen = audit.damaged;
  }
  if (current.guessed && audit.columnBinary > 0) {
    // Opened as Hollerith cards for its first record, but it holds
    // column-binary records: it is a deck after all, read again as one.
    const reason =
      `Record ${audit.records.toLocaleString('en')} or one before it is column binary: ` +
      'the file is read as a column-binary deck, its first record damaged.';
    current.guessed = false;
    readAgain(current, '');
    Protocol.event(self, 'code', { code: '', reason });
    return true;
  }
  if (!current.code && audit.done && audit.columnBinary === 0) {
    notDeck(
      (audit.records === 1
        ? 'Its one record is not column binary (column 1 does not have both marker bits set)'
        : `None of its ${audit.records.toLocaleString('en')} records is column binary (no record has both ` +
          'marker bits of column 1 set)') + ': this is not a deck.'
    );
    return true;
  }
  const memory = session.M.HEAPU8.length;
  const times = { ...current.times, ...session.times() };
  Protocol.event(self, 'progress', { audit, list, memory, times, buckets: Array.from(buckets), records: current.records, cards });
  return false;
}

// ---------------------------------------------------------------- requests

// The deck read from the start in a new way: as Hollerith cards in `code`,
// or ('') as a column-binary deck.
function readAgain(deck, code) {
  deck.code = code;
  // A text file's cards are its characters in the code it is read in.
  if (deck.layout === 'text' && code) deck.textCode = code;
  session.open(deck.file.size, (start, end) => readSlice(deck.file, start, end), code, deck.layout, deck.textCode);
  session.listBegin(deck.rec1, deck.col1, deck.keep);
  if (deck.layout !== 'bin') deck.records = session.cardState().cards;
  buckets = new Int32Array(bucketCount(deck));
  bucketsSeen = 0;
  readDeck(deck, 1);
}

// The overview strip's stretches: a card file's count, as the read goes,
// is the count of its size's cards at most.
function bucketCount(deck) {
  return Math.max(1, Math.min(deck.layout === 'text' ? 1000 : deck.records, 1000));
}

// The damaged records placed on the strip again, once a growing count of
// cards is known.
function rebucket() {
  buckets = new Int32Array(bucketCount(current));
  bucketsSeen = 0;
}

// ---------------------------------------------------------------- card files

// The layout of a file is told from this much of its head (all of it when
// it is no larger): a large file is not read twice before it opens, and
// the 102 cards of 160 bytes it holds tell a layout as well as more would.
const HEAD = 1 << 14;

// A text file's card code: the one chosen, else the default.
function textCode(code) {
  return Protocol.cardCodes.includes(code) ? code : Protocol.cardCodes[0];
}

// What layout `file` is in: {layout, fits, head}, the first layout that
// fits being the one taken; bin (the deck format) when none fits, so that a
// damaged deck is still read as one. `head`: the bytes it was told from.
function layoutOf(file, code) {
  const head = readSlice(file, 0, HEAD);
  const fits = session.identify(head, file.size, textCode(code));
  return { layout: fits.length ? fits[0] : 'bin', fits, head };
}

// Why `file` is no card file, as deckconvert --identify says it; '' when it
// is one. Its head fits no layout: the bytes after it are read too, as far
// as it takes every layout to fail at a byte (EBCDIC's first block of
// characters), or to its end; a file that some layout still fits there is
// taken for a card file, so that a large damaged deck opens without being
// read twice. A file whose whole records are a card file is a deck with a
// piece of a record after them, shown as one (with a word about the piece).
const CARD_FILE_LOOK = 1 << 20;
function noCardFile(file, code) {
  const why = (size) => session.noCardFile(size, (start, end) => readSlice(file, start, end), textCode(code), CARD_FILE_LOOK);
  const whole = file.size - (file.size % Protocol.deck.recordBytes);
  if (whole > 0 && whole < file.size && !why(whole)) return '';
  return why(file.size);
}

// `chosen`: a layout to read the file in, or 'auto' to identify it.
function open({ file, rec1, col1, keep, unpacked, code, layout: chosen = 'auto' }) {
  current = null;
  compared = null;
  session.close();
  const RECORD = Protocol.deck.recordBytes;
  if (file.size === 0) throw refusal(`The file is empty: a deck holds ${RECORD}-byte records, and this one holds none.`);
  if (chosen !== 'auto' && !Protocol.cardLayouts.includes(chosen)) throw new Error(`no such layout: ${chosen}`);
  const identified = layoutOf(file, code);
  const contentIn = (layout) => session.content(identified.head, file.size, layout, textCode(code));
  const short = () => {
    const bytes = file.size === 1 ? '1 byte' : `${file.size} bytes`;
    return refusal(`The file holds ${bytes}: less than one ${RECORD}-byte record, so it is not a deck.`);
  };
  if (chosen === 'auto' && identified.fits.length === 0) {
    // A file of no layout is said so, as deckconvert --identify says it;
    // one shorter than a record in plain words.
    if (contentIn('bin') === Protocol.content.noCard) throw short();
    const why = noCardFile(file, code);
    if (why) throw refusal(`${why}. Choose bin under Layout to read it as a deck all the same.`);
  }
  const layout = chosen === 'auto' ? identified.layout : chosen;
  const fits = chosen === 'auto' ? identified.fits : [];
  const content = contentIn(layout);
  if (content === Protocol.content.noCard) {
    if (layout === 'bin') throw short();
    throw refusal(`The file is in the ${layout} layout, but holds no whole card.`);
  }
  const cards = content === Protocol.content.hollerith;
  if (layout === 'bin') return openRecords(file, { rec1, col1, keep, unpacked, code }, fits, cards);
  // Text is characters: its cards are read in the code they were made in.
  return openCards(file, layout, { rec1, col1, keep, unpacked, code: layout === 'text' ? textCode(code) : code }, fits, cards);
}

// Opens `file`, a card file in `layout`, decoded by the engine as it is
// read, as Hollerith cards when `cards` (its first cards are none column
// binary); replies once the read's first piece is in, so that its first
// cards show.
async function openCards(file, layout, o, fits, cards) {
  const text = textCode(o.code);
  const deck = { file, layout, textCode: text, records: 0, ...o, code: '', guessed: cards && layout !== 'text', read: null };
  current = deck;
  const fed = new Promise((resolve) => {
    deck.fed = resolve;
  });
  readAgain(deck, cards ? text : '');
  await fed;
  deck.fed = null;
  if (current !== deck) throw new Error('another file was opened');
  const state = session.cardState();
  deck.records = state.cards;
  if (state.done && state.cards === 0) {
    current = null;
    throw refusal(`The file is in the ${layout} layout, but holds no whole card` + (state.why ? ` (${state.why}).` : '.'));
  }
  // The read may be done already: its state goes out after this reply.
  setTimeout(() => current === deck && progress(), 0);
  return { records: deck.records, tail: 0, size: file.size, code: deck.code, cards, layout, fits, converted: state };
}

// Opens `file`, a file of records, as Hollerith cards in `code` when
// `cards` (none of its first records is column binary); `fits` the layouts
// it fits.
function openRecords(file, { rec1, col1, keep, unpacked, code }, fits, cards) {
  const RECORD = Protocol.deck.recordBytes;
  const records = Math.floor(file.size / RECORD);
  const deck = { file, layout: 'bin', textCode: textCode(code), records, rec1, col1, keep, unpacked, code: '', guessed: cards, read: null };
  current = deck;
  readAgain(deck, cards ? textCode(code) : '');
  return { records, tail: file.size % RECORD, size: file.size, code: deck.code, cards, layout: 'bin', fits };
}

function needDeck() {
  if (!current) throw new Error('no deck is open');
  return current;
}

// New listing options: the listing starts again, and with it a read from
// where the listing (or the audit, if not done) needs it.
function options({ rec1, col1, keep, unpacked, code }) {
  const deck = needDeck();
  deck.unpacked = unpacked;
  if (code !== undefined && code !== deck.code) {
    if (code && !Protocol.cardCodes.includes(code)) throw new Error(`no such card code: ${code}`);
    Object.assign(deck, { rec1, col1, keep, guessed: false });
    // A text file's cards are its characters in the code: read again in the new one.
    readAgain(deck, code);
  } else if (rec1 !== deck.rec1 || col1 !== deck.col1 || keep !== deck.keep) {
    Object.assign(deck, { rec1, col1, keep });
    session.listBegin(rec1, col1, keep);
    // Hollerith cards need no listing pass: a read only if the audit's is not done.
    if (!(session.auditState().done && session.listState().done)) readDeck(deck, session.readStart());
  }
  return { list: session.listState() };
}

// The rows of the Records view: all records from `first`, or the damaged
// ones only, each with its check messages as deckaudit writes them and,
// with a deck compared, what the comparison does with it; or the
// comparison's own rows (changed, removed, added), from the first-th on.
// Every record of the deck has its row from the start: it is checked from
// its own slice, wherever the read has got to.
function records({ first, count, damagedOnly, differentOnly }) {
  const deck = needDeck();
  if (differentOnly && compared) {
    return {
      rows: session.changeRows(first, count).map((e) =>
        e.n ? { ...recordRow(e.n), entry: e } : { n: 0, failed: 0, messages: [], compare: null, entry: e }
      ),
    };
  }
  const numbers = damagedOnly
    ? session.auditDamaged(first, count).map((d) => d.record)
    : Array.from({ length: Math.max(0, Math.min(deck.records, first + count) - first) }, (_, k) => first + 1 + k);
  // Records in a row are read as one slice, with the one before them (the
  // sequence number the first is checked against).
  if (!damagedOnly && numbers.length > 0) session.loadRecords(Math.max(1, numbers[0] - 1), numbers[numbers.length - 1]);
  return { rows: numbers.map(recordRow) };
}

function recordRow(n) {
  const r = session.record(n);
  return { n, failed: r.failed, messages: r.messages, compare: compared ? session.recordChange(n) : null };
}

// Looks for `query` from line `from` on (backwards with `back`) in windows;
// answers when found, at the end, or with where it got to after a while,
// so that the page can go on asking.
function search({ query, from, back, unpacked }) {
  needDeck();
  const total = session.listState().lines;
  const start = performance.now();
  const W = 2000;
  let at = from;
  while (performance.now() - start < 150) {
    if (back ? at < 0 : at >= total) return { found: -1, done: true };
    const first = back ? Math.max(0, at - W + 1) : at;
    const got = session.lines(first, back ? at - first + 1 : W, unpacked);
    if (got.lines.length === 0) return { found: -1, done: true };
    if (back) {
      for (let i = got.lines.length - 1; i >= 0; i--) {
        if (got.lines[i].includes(query)) return { found: first + i, done: true };
      }
      at = first - 1;
    } else {
      for (let i = 0; i < got.lines.length; i++) {
        if (got.lines[i].includes(query)) return { found: first + i, done: true };
      }
      at = first + got.lines.length;
    }
  }
  return { found: -1, done: false, next: at };
}

// Where record n stands among the damaged records.
function damagedIndex({ n }) {
  needDeck();
  const audit = session.auditState();
  let lo = 0;
  let hi = audit.damaged;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (session.auditDamaged(mid, 1)[0].record < n) lo = mid + 1;
    else hi = mid;
  }
  const at = lo < audit.damaged ? session.auditDamaged(lo, 1)[0].record : 0;
  return { index: lo, damaged: at === n };
}

// deckprint's or deckaudit's standard output as a Blob, gathered in pieces.
function save({ what, unpacked }) {
  const deck = needDeck();
  return gather((sink) =>
    what === 'listing'
      ? session.exportListing(deck.rec1, deck.col1, unpacked, deck.keep, sink)
      : session.exportAudit(sink)
  );
}

// "Save cards as…": the cards in a layout the library writes, all of them
// or those a filter shows, as deckconvert writes them; nothing when a card
// cannot be converted, as deckconvert writes nothing then.
function saveCards({ layout, which, name }) {
  needDeck();
  let trouble = '';
  const got = gather((sink) => {
    const r = session.exportCards(layout, which, name, sink);
    trouble = r.trouble;
    return r.status;
  }, 'application/octet-stream');
  return got.status === 0 ? { ...got, trouble } : { blob: new Blob([]), status: got.status, trouble };
}

// What `run(sink)` writes to the sink, as a Blob (of `type`), gathered in
// pieces, with the status it returns.
function gather(run, type = 'text/plain') {
  const blobs = [];
  let parts = [];
  let held = 0;
  const sink = (bytes) => {
    parts.push(bytes);
    held += bytes.length;
    if (held >= 8 << 20) {
      blobs.push(new Blob(parts));
      parts = [];
      held = 0;
    }
  };
  const status = run(sink);
  blobs.push(new Blob(parts));
  return { blob: new Blob(blobs, { type }), status };
}

// ---------------------------------------------------------------- comparing

// The open deck compared with a second File, as deckdiff compares them,
// each read in its layout: the engine holds the comparison's changes and
// answers every question of them (rows, a record's change, its partner).
function compare({ file }) {
  const deck = needDeck();
  compared = null;
  session.uncompare();
  const { layout } = file.size > 0 ? layoutOf(file, deck.code) : { layout: 'bin' };
  const name = deck.file.name;
  const got = session.compare(file.size, (start, end) => readSlice(file, start, end), [name, file.name], layout, textCode(deck.code));
  if (got.status === 2) return { name: file.name, status: 2, trouble: got.trouble, layout };
  compared = { file, layout };
  const c = got.counts;
  return {
    name: file.name,
    layout,
    converted: layout === 'bin' ? null : got.other,
    status: got.status,
    different: c.different,
    onlyOther: c.onlyOther,
    rows: c.rows,
    kinds: { changed: c.changed, removed: c.removed, added: c.added },
    buckets: session.changeStrip(deck.records),
  };
}

function needComparison() {
  needDeck();
  if (!compared) throw new Error('no deck to compare with');
  return compared;
}

// Card k of the deck compared with: {n, cols} (n 0: none).
function otherCard({ k }) {
  needComparison();
  const cols = k >= 1 ? session.otherCard(k) : null;
  return cols ? { n: k, cols } : { n: 0, cols: [] };
}

function partner({ n }) {
  needComparison();
  return otherCard({ k: session.recordChange(n).partner });
}

// deckdiff's output for the two decks, named as the page names them.
function saveCompare({ code, names }) {
  needComparison();
  return gather((sink) => session.exportCompare(code, names, sink));
}

startReader();
Protocol.serve(
  self,
  {
    open,
    options,
    lines: ({ first, count, unpacked }) => {
      needDeck();
      const got = session.lines(first, count, unpacked);
      return { lines: got.lines, rows: got.rows };
    },
    records,
    record: ({ n }) => {
      needDeck();
      return { record: session.record(n) };
    },
    lineOfRecord: ({ n }) => {
      needDeck();
      return { line: session.lineOfRecord(n) };
    },
    damagedIndex,
    search,
    save,
    compare,
    uncompare: () => {
      compared = null;
      session.uncompare();
      return {};
    },
    differentIndex: ({ n }) => {
      needComparison();
      const r = session.recordChange(n);
      return { index: r.index, different: r.different };
    },
    partner,
    otherCard,
    saveCompare,
    saveCards,
    ready: () => ({ writes: session.layouts() }),
  },
  ready
);
