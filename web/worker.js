// deckview's worker: the library (deckview.js, deckview.wasm) works here,
// off the page's thread. The user's File is mounted with WORKERFS, so the
// record reader reads it in slices, never whole. Two passes run in slices of
// a few tens of milliseconds (the audit, then the listing index), and the
// page's requests (a window of lines, a record, a search) are answered
// between slices, so the first lines show at once.
'use strict';

// Served, the scripts are files beside this one; in deckview.html they come
// before this one, in the same Blob.
if (typeof createDeckview === 'undefined') importScripts('deckview.js', 'session.js');

const DECK = '/deck/deck';
const SLICE_MS = 40;

let session = null;
let FS = null;
let generation = 0; // bumped by every open: work for an older deck stops
let deck = null; // {size, rec1, col1, keep}
let jobs = []; // background work: {step() -> true when done, at() -> record reached}
let buckets = null; // damaged records per stretch of the overview strip

const ready = createDeckview({
  print: () => {},
  printErr: (text) => console.warn('deckview: ' + text),
}).then((M) => {
  session = new DeckSession(M);
  FS = M.FS;
  FS.mkdir('/deck');
  readInBlocks(FS.filesystems.WORKERFS);
});

// WORKERFS reads the File with one FileReaderSync call per read, and the
// record reader reads 320 KiB at a time: a call costs far more than its
// bytes. Reads are served from a few blocks instead. While the passes run,
// the 8 MiB blocks ahead of the slower one are read asynchronously, so that
// reading overlaps decoding; a read that finds no block (a window of lines
// far from the passes) reads a block of 1 MiB at once.
const BLOCK = 8 << 20;
const SMALL_BLOCK = 1 << 20;
const AHEAD = 2; // blocks read ahead of the slower pass
const BLOCKS_HELD = 4;
let blocks = []; // most recently used first: {node, start, bytes}
let current = null; // {file, node, stream}: the deck open

// The held block with the byte at `at`, now the most recently used.
function findBlock(node, at) {
  const k = blocks.findIndex((b) => b.node === node && b.start <= at && at < b.start + b.bytes.length);
  if (k < 0) return null;
  const block = blocks[k];
  blocks.splice(k, 1);
  blocks.unshift(block);
  return block;
}

// Keeps a block; past the limit drops one the passes have left behind, or
// else the one used longest ago.
function keepBlock(block, behind) {
  blocks.unshift(block);
  if (blocks.length <= BLOCKS_HELD) return;
  let k = blocks.findIndex((b) => b.start + BLOCK <= behind);
  if (k < 0) k = blocks.length - 1;
  blocks.splice(k, 1);
}

function readInBlocks(WORKERFS) {
  const reader = new FileReaderSync();
  WORKERFS.stream_ops.read = (stream, buffer, offset, length, position) => {
    const node = stream.node;
    let done = 0;
    while (done < length && position + done < node.size) {
      const at = position + done;
      let block = findBlock(node, at);
      if (!block) {
        // Outside the passes (a window of lines, a record): a small block,
        // soon read.
        const start = at - (at % SMALL_BLOCK);
        const bytes = new Uint8Array(reader.readAsArrayBuffer(node.contents.slice(start, start + SMALL_BLOCK)));
        block = { node, start, bytes };
        keepBlock(block, 0);
      }
      const n = Math.min(length - done, block.bytes.length - (at - block.start));
      if (n <= 0) break;
      buffer.set(block.bytes.subarray(at - block.start, at - block.start + n), offset + done);
      done += n;
    }
    return done;
  };
}

// Reads the deck front to back as one stream (the browser's fastest way to
// hand over a File's bytes), cut into blocks, at most AHEAD blocks ahead of
// the slower pass. Returns whether the blocks that the next step from byte
// `position` reads have come: a step reads less than STEP_BYTES on.
const STEP_BYTES = 4 << 20;
function readAhead(position) {
  if (!current) return true;
  const s = current.stream || startStream(current);
  s.slowest = position;
  if (s.resume && s.end - position < AHEAD * BLOCK) {
    const resume = s.resume;
    s.resume = null;
    resume();
  }
  const last = Math.min(position + STEP_BYTES, current.file.size - 1);
  return s.end > last;
}

function startStream(deck) {
  const s = { end: 0, slowest: 0, resume: null };
  deck.stream = s;
  const reader = deck.file.stream().getReader();
  (async () => {
    let block = new Uint8Array(Math.min(BLOCK, deck.file.size));
    let filled = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (current !== deck) {
        reader.cancel();
        return;
      }
      if (done) break;
      for (let v = value; v.length > 0; ) {
        const n = Math.min(v.length, block.length - filled);
        block.set(v.subarray(0, n), filled);
        filled += n;
        v = v.subarray(n);
        if (filled < block.length) continue;
        keepBlock({ node: deck.node, start: s.end, bytes: block }, s.slowest);
        s.end += block.length;
        block = new Uint8Array(Math.min(BLOCK, deck.file.size - s.end));
        filled = 0;
        schedule();
        if (s.end - s.slowest >= AHEAD * BLOCK) await new Promise((resume) => (s.resume = resume));
        if (current !== deck) {
          reader.cancel();
          return;
        }
      }
    }
  })().catch(() => {
    // The File could not be read this way: the passes read it themselves,
    // and a read that fails reaches them as the error it is.
    s.end = Infinity;
    schedule();
  });
  return s;
}

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

// ---------------------------------------------------------------- scheduling

const channel = new MessageChannel();
let pumping = false;
channel.port1.onmessage = pump;
function schedule() {
  if (!pumping && jobs.length > 0) {
    pumping = true;
    channel.port2.postMessage(0);
  }
}

function pump() {
  pumping = false;
  const start = performance.now();
  let waiting = false;
  while (jobs.length > 0 && performance.now() - start < SLICE_MS) {
    // The job furthest behind in the deck goes first, so that the passes
    // read the same blocks of the file while they are held; when its block
    // is on its way, the pump waits for it (its arrival schedules the pump).
    let k = 0;
    for (let j = 1; j < jobs.length; j++) if (jobs[j].at() < jobs[k].at()) k = j;
    if (!readAhead(jobs[k].at() * 160)) {
      waiting = true;
      break;
    }
    if (jobs[k].step()) jobs.splice(k, 1);
    // The passes done, their blocks go: the tab holds no more of the deck
    // than the windows in view need.
    if (jobs.length === 0) blocks = [];
  }
  progress();
  if (!waiting) schedule();
}

// ---------------------------------------------------------------- opening

function textLike(bytes) {
  for (const b of bytes) {
    if (!(b === 9 || b === 10 || b === 13 || (b >= 32 && b < 127))) return false;
  }
  return bytes.length > 0;
}

function notDeck(reason) {
  jobs = [];
  post({ type: 'notdeck', reason });
}

function open(file, rec1, col1, keep) {
  generation++;
  jobs = [];
  blocks = [];
  current = null;
  try {
    FS.unmount('/deck');
  } catch (e) {
    // Nothing was mounted yet.
  }
  FS.mount(FS.filesystems.WORKERFS, { blobs: [{ name: 'deck', data: file }] }, '/deck');
  deck = { size: file.size, rec1, col1, keep };
  if (file.size === 0) return notDeck('The file is empty: a deck holds 160-byte records, and this one holds none.');
  const head = new Uint8Array(new FileReaderSync().readAsArrayBuffer(file.slice(0, 480)));
  const markerOk = head.length >= 2 && (((head[0] | (head[1] << 8)) >> 4) & 0o3000) === 0o3000;
  if (textLike(head) && !markerOk) {
    return notDeck(
      'This looks like a text file, not a deck: it begins with plain characters, and a deck is a run ' +
        'of 160-byte column-binary records.'
    );
  }
  if (file.size < 160) {
    return notDeck(`The file holds ${file.size} bytes: less than one 160-byte record, so it is not a deck.`);
  }
  current = { file, node: FS.lookupPath(DECK).node };
  const rc = session.open(DECK);
  if (rc !== 0) return notDeck('The file cannot be read (error ' + rc + ').');
  const records = Math.floor(file.size / 160);
  buckets = new Int32Array(Math.min(records, 1000));
  post({ type: 'opened', records, tail: file.size % 160, size: file.size });
  jobs.push(auditJob(records));
  startListing(rec1, col1, keep);
  schedule();
}

function auditJob(records) {
  let seen = 0; // damaged records already counted in the buckets
  return {
    step() {
      const done = session.auditStep(10000);
      const state = session.auditState();
      if (state.damaged > seen) {
        for (const d of session.auditDamaged(seen, state.damaged - seen)) {
          buckets[Math.floor(((d.record - 1) * buckets.length) / records)]++;
        }
        seen = state.damaged;
      }
      if (done && state.columnBinary === 0) {
        notDeck(
          `None of its ${state.records.toLocaleString('en')} records is column binary (no record has both ` +
            'marker bits of column 1 set): this is not a deck.'
        );
        return true;
      }
      return done;
    },
    kind: 'audit',
    at: () => session.auditState().records,
  };
}

function startListing(rec1, col1, keep) {
  jobs = jobs.filter((j) => j.kind !== 'listing');
  deck.rec1 = rec1;
  deck.col1 = col1;
  deck.keep = keep;
  session.listBegin(rec1, col1, keep);
  // The listing pass resumes a little before the record it read last (the
  // decoder reads ahead of the image it stands at): at() keeps a margin.
  jobs.push({
    step: () => session.listStep(20000),
    kind: 'listing',
    at: () => Math.max(0, session.listState().lastRecord - 2048),
  });
  schedule();
}

function progress() {
  if (!deck || !session) return;
  const audit = session.auditState();
  const list = session.listState();
  const memory = session.M.HEAPU8.length;
  post({ type: 'progress', audit, list, memory, buckets: buckets ? Array.from(buckets) : [], generation });
}

// ---------------------------------------------------------------- requests

// The rows of the Records view: all records from `first`, or the damaged
// ones only, each with its check messages as deckaudit writes them.
function recordRows(first, count, damagedOnly) {
  const rows = [];
  const audit = session.auditState();
  const numbers = [];
  if (damagedOnly) {
    for (const d of session.auditDamaged(first, count)) numbers.push(d.record);
  } else {
    for (let n = first + 1; n <= Math.min(audit.records, first + count); n++) numbers.push(n);
  }
  for (const n of numbers) {
    const r = session.record(n);
    if (!r) break;
    const messages = r.text.split('\n').filter((line) => line.startsWith('Record ') && !line.endsWith(':'));
    rows.push({ n, failed: r.failed, messages });
  }
  return rows;
}

// Looks for `query` from line `from` on (backwards with `back`) in windows;
// answers when found, at the end, or with where it got to after a while,
// so that the page can go on asking.
function search(query, from, back, unpacked) {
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

// deckprint's or deckaudit's standard output as a Blob, gathered in pieces.
function save(what) {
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
  const status =
    what === 'listing'
      ? session.exportListing(deck.rec1, deck.col1, deck.unpacked, deck.keep, sink)
      : session.exportAudit(sink);
  blobs.push(new Blob(parts));
  return { blob: new Blob(blobs, { type: 'text/plain' }), status };
}

self.onmessage = async (event) => {
  const m = event.data;
  await ready;
  try {
    switch (m.type) {
      case 'open':
        open(m.file, m.rec1, m.col1, m.keep);
        break;
      case 'options':
        if (deck && (m.rec1 !== deck.rec1 || m.col1 !== deck.col1 || m.keep !== deck.keep)) {
          startListing(m.rec1, m.col1, m.keep);
        }
        if (deck) deck.unpacked = m.unpacked;
        post({ type: 'listing-restarted', id: m.id, list: deck ? session.listState() : null });
        break;
      case 'lines': {
        const got = session.lines(m.first, m.count, m.unpacked);
        post({ type: 'lines', id: m.id, first: m.first, lines: got.lines, rows: got.rows });
        break;
      }
      case 'records':
        post({ type: 'records', id: m.id, first: m.first, rows: recordRows(m.first, m.count, m.damagedOnly) });
        break;
      case 'record': {
        const r = session.record(m.n);
        post({ type: 'record', id: m.id, n: m.n, record: r });
        break;
      }
      case 'line-of-record':
        post({ type: 'line-of-record', id: m.id, n: m.n, line: session.lineOfRecord(m.n) });
        break;
      case 'damaged-index': {
        // Where record n stands among the damaged records.
        const audit = session.auditState();
        let lo = 0;
        let hi = audit.damaged;
        while (lo < hi) {
          const mid = (lo + hi) >> 1;
          if (session.auditDamaged(mid, 1)[0].record < m.n) lo = mid + 1;
          else hi = mid;
        }
        const at = lo < audit.damaged ? session.auditDamaged(lo, 1)[0].record : 0;
        post({ type: 'damaged-index', id: m.id, index: lo, damaged: at === m.n });
        break;
      }
      case 'search':
        post({ type: 'search', id: m.id, ...search(m.query, m.from, m.back, m.unpacked) });
        break;
      case 'save': {
        deck.unpacked = m.unpacked;
        post({ type: 'saved', id: m.id, what: m.what, ...save(m.what) });
        break;
      }
    }
  } catch (e) {
    post({ type: 'failed', id: m.id, message: String(e && e.message ? e.message : e) });
  }
};
