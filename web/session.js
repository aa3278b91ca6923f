// deckview's JavaScript side of the engine (engine/): a module made
// by createDeckview, and in it one open deck at a time. The worker uses it
// in the browser, the tests under node, so that both go through the same
// calls. Values and table layouts come from protocol.js.
//
// The deck's bytes reach the engine two ways only: the one read, front to
// back, whose pieces the caller hands to feed(); and the slice of a window
// (lines, a record), which the session reads itself with the `readSlice`
// given to open().
'use strict';

// In the worker protocol.js is loaded before this file; under node it is required.
const SessionProtocol = typeof Protocol !== 'undefined' ? Protocol : require('./protocol.js').Protocol;

const FILES = SessionProtocol.files;

class DeckSession {
  constructor(module) {
    this.M = module;
    this.sink = null;
    this.viewer = 0;
    this.latin1 = new TextDecoder('latin1'); // a deck's images are bytes
    this.utf8 = new TextDecoder('utf-8'); // Hollerith cards' characters are UTF-8
    this.decoder = this.latin1;
    this.checkProtocol();
    this.scratch = module._malloc(16);
    // The exports read the File through readSlice, a chunk at a time, and
    // hand their output to this.sink as it comes: never a whole output, nor
    // the whole File, held in module memory.
    // The Files the engine reads, by Protocol.files' slots (each {readSlice, size}).
    this.files = [];
    module.deckviewRead = (deck, offset, at, length) => {
      const { readSlice, size } = this.files[deck];
      const bytes = readSlice(offset, Math.min(offset + length, size));
      this.M.HEAPU8.set(bytes, at);
      return bytes.length;
    };
    module.deckviewWrite = (at, length) => {
      if (this.sink) this.sink(this.M.HEAPU8.slice(at, at + length));
    };
  }

  // The engine and protocol.js must say the same, value by value, by name.
  checkProtocol() {
    const length = this.M._dv_protocol(0, 0);
    const at = this.M._malloc(length + 1);
    this.M._dv_protocol(at, length);
    const table = this.latin1.decode(this.M.HEAPU8.subarray(at, at + length));
    this.M._free(at);
    const engine = new Map(
      table
        .split('\n')
        .filter(Boolean)
        .map((line) => {
          const eq = line.indexOf('=');
          return [line.slice(0, eq), Number(line.slice(eq + 1))];
        })
    );
    const page = SessionProtocol.engineValues();
    const differ = [];
    for (const [name, value] of Object.entries(page)) {
      if (!engine.has(name)) differ.push(`${name}: protocol.js ${value}, the engine none`);
      else if (engine.get(name) !== value) differ.push(`${name}: protocol.js ${value}, the engine ${engine.get(name)}`);
    }
    for (const [name, value] of engine) if (!(name in page)) differ.push(`${name}: the engine ${value}, protocol.js none`);
    if (differ.length) throw new Error(`deckview: the engine and protocol.js disagree: ${differ.join('; ')}`);
  }

  // A string in module memory, for the call that follows (one at a time).
  cstring(s) {
    const n = this.M.lengthBytesUTF8(s) + 1;
    if (!this.strbuf || this.strbufSize < n) {
      if (this.strbuf) this.M._free(this.strbuf);
      this.strbuf = this.M._malloc(n);
      this.strbufSize = n;
    }
    this.M.stringToUTF8(s, this.strbuf, n);
    return this.strbuf;
  }

  read(address, layout) {
    return SessionProtocol.read(this.M.HEAP32, address, layout);
  }

  text() {
    const p = this.M._dv_text(this.viewer);
    return this.decoder.decode(this.M.HEAPU8.subarray(p, p + this.M._dv_text_length(this.viewer)));
  }

  // The last Hollerith card shown, a string a column ('' for a deck's record).
  cardChars() {
    const p = this.M._dv_card_chars(this.viewer);
    return Array.from(this.utf8.decode(this.M.HEAPU8.subarray(p, p + this.M._dv_card_chars_length(this.viewer))));
  }

  // Opens the deck of `size` bytes; `readSlice(start, end)` gives its bytes
  // start..end - 1 at once, for windows and the saves. Its audit and listing
  // wait for the read: readFrom and feed. With a card code's name in `code`
  // the deck is read as Hollerith cards in that code.
  // A card file in `layout` (Protocol.cardLayouts; a text file in
  // `layoutCode`) is decoded by the engine as it is read.
  open(size, readSlice, code = '', layout = 'bin', layoutCode = SessionProtocol.cardCodes[0]) {
    this.close();
    this.size = size;
    this.readSlice = readSlice;
    this.files[FILES.deck] = { readSlice, size };
    this.code = code;
    this.layout = layout;
    this.decoder = code ? this.utf8 : this.latin1;
    const l = SessionProtocol.cardLayouts.indexOf(layout);
    this.viewer = this.withStrings([code, layoutCode], ([c, t]) => this.M._dv_open(size, c, l, t));
    if (!this.viewer) throw new Error(`no such card code or layout: ${code}, ${layout}, ${layoutCode}`);
  }

  // What the first cards of a file of `size` bytes beginning with `head`
  // are in `layout` (a text file in `code`): one of Protocol.content.
  content(head, size, layout, code) {
    const at = this.M._malloc(Math.max(head.length, 1));
    this.M.HEAPU8.set(head, at);
    const l = SessionProtocol.cardLayouts.indexOf(layout);
    const content = this.withStrings([code], ([c]) => this.M._dv_content(at, head.length, size, l, c));
    this.M._free(at);
    if (content < 0) throw new Error(`no such layout or card code: ${layout}, ${code}`);
    return content;
  }

  // A card file's cards as the read has found them: the engine's table
  // ({status, cards, done, fault..., parity..., mark...}) and `why`, the
  // trouble of status 1.
  cardState() {
    const out = this.read(this.M._dv_card_state(this.viewer), SessionProtocol.layouts.converted);
    out.why = out.status === 1 ? this.M.UTF8ToString(this.M._dv_card_why(this.viewer)) : '';
    return out;
  }

  close() {
    if (this.viewer) this.M._dv_close(this.viewer);
    this.viewer = 0;
    this.held = null;
    this.files[FILES.other] = null;
  }

  // The layouts (Protocol.cardLayouts) that a file of `size` bytes
  // beginning with `head` fits, the first being the one taken, a text file
  // read in `code`: judged on the head, the lengths on the whole file.
  identify(head, size, code) {
    const at = this.M._malloc(Math.max(head.length, 1));
    this.M.HEAPU8.set(head, at);
    const mask = this.withStrings([code], ([c]) => this.M._dv_identify(at, head.length, size, c));
    this.M._free(at);
    if (mask < 0) throw new Error(`no such card code: ${code}`);
    return SessionProtocol.cardLayouts.filter((_, l) => (mask >> l) & 1);
  }

  // Why the file of `size` bytes read through `readSlice` is no card file,
  // as deckconvert --identify says it ("not a card file: bin: ...; ..."),
  // judged on its bytes from the start, `most` of them at most (a text file
  // read in `code`); '' when it is one, or may be past `most`.
  noCardFile(size, readSlice, code, most) {
    const room = 1024;
    const out = this.M._malloc(room);
    this.files[FILES.lookedAt] = { readSlice, size };
    try {
      const got = this.withStrings([code], ([c]) => this.M._dv_no_card_file(size, c, most, out, room));
      if (got < 0) throw new Error(`no such card code: ${code}`);
      return got === 0 ? this.M.UTF8ToString(out) : '';
    } finally {
      this.files[FILES.lookedAt] = null;
      this.M._free(out);
    }
  }

  // The record where a read must start so that both passes get what they
  // still need.
  readStart() {
    const audit = this.auditState();
    if (audit.done) return this.listStartRecord;
    if (this.listState().done) return audit.records + 1;
    return Math.min(audit.records + 1, this.listStartRecord);
  }

  // A new read that reaches record `record`: the next bytes fed are those
  // of the file from the offset returned on.
  readFrom(record) {
    return this.M._dv_read_from(this.viewer, record);
  }

  // Hands the engine the next bytes of the read. Returns true when both
  // passes are done: the read may stop.
  feed(bytes) {
    const at = this.M._dv_feed_room(this.viewer, bytes.length);
    this.M.HEAPU8.set(bytes, at);
    return this.M._dv_feed(this.viewer, bytes.length) === 1;
  }

  // The engine's milliseconds on the read so far: {audit, index}.
  times() {
    const at = this.M._dv_times(this.viewer) >> 3;
    return { audit: this.M.HEAPF64[at], index: this.M.HEAPF64[at + 1] };
  }

  auditState() {
    return this.read(this.M._dv_audit_state(this.viewer), SessionProtocol.layouts.auditState);
  }

  // Damaged records from the k-th on: [{record, failed}].
  auditDamaged(first, count) {
    const p = this.M._dv_damaged(this.viewer, first, count, this.scratch);
    return SessionProtocol.readRows(this.M.HEAP32, p, this.M.HEAP32[this.scratch >> 2], SessionProtocol.layouts.damagedRow);
  }

  listBegin(rec1, col1, keep) {
    this.listStartRecord = Math.max(1, rec1);
    this.M._dv_list_begin(this.viewer, rec1, col1, keep ? 1 : 0);
  }

  listState() {
    return this.read(this.M._dv_list_state(this.viewer), SessionProtocol.layouts.listState);
  }

  // Reads into the engine's window the records a request needs, as the
  // engine's need function `need(viewer, ..., span)` names them, unless the
  // window holds them already.
  window(need) {
    if (need(this.scratch) <= 0) return;
    const span = this.read(this.scratch, SessionProtocol.layouts.span);
    const held = this.held;
    if (held && held.viewer === this.viewer && held.first <= span.first && span.last <= held.last) return;
    this.loadRecords(span.first, span.last);
  }

  // Reads records first..last (the part of a record after the last whole
  // one too, at the deck's end) into the engine's window.
  loadRecords(first, last) {
    // The engine tells which bytes hold them: a card file's from a card
    // boundary before them.
    this.M._dv_window_slice(this.viewer, first, last, this.scratch);
    const slice = this.read(this.scratch, SessionProtocol.layouts.slice);
    const bytes = this.readSlice(slice.offset, slice.offset + slice.bytes);
    const at = this.M._dv_window_room(this.viewer, slice.first, bytes.length);
    this.M.HEAPU8.set(bytes, at);
    this.M._dv_window_filled(this.viewer, bytes.length);
    this.held = { viewer: this.viewer, first, last };
  }

  // Lines first.. of the listing: {lines: [text without line end], rows:
  // [{kind, from, to}], raw: the text with line ends}.
  lines(first, count, unpacked) {
    this.window((span) => this.M._dv_need_lines(this.viewer, first, count, span));
    const n = this.M._dv_lines(this.viewer, first, count, unpacked ? 1 : 0);
    const raw = this.text();
    const rows = SessionProtocol.readRows(this.M.HEAP32, this.M._dv_line_rows(this.viewer), n, SessionProtocol.layouts.lineRow);
    const lines = raw.split('\n');
    lines.length = n;
    return { lines, rows, raw };
  }

  // Record n: {text (as deckaudit -f -a), messages (its check messages, a
  // line each), cols (80 values), failed, expected, found}; or an error.
  record(n) {
    this.window((span) => this.M._dv_need_record(this.viewer, n, span));
    const rc = this.M._dv_record(this.viewer, n);
    if (rc !== 0) throw new Error(`record ${n} cannot be read (${rc})`);
    const row = this.read(this.M._dv_record_row(this.viewer), SessionProtocol.layouts.recordRow);
    const text = this.text();
    const messages = text.slice(0, row.messageBytes).split('\n').slice(0, -1);
    return {
      text,
      messages,
      cols: row.cols,
      failed: row.failed,
      expected: row.expected,
      found: row.found,
      chars: this.cardChars(),
    };
  }

  lineOfRecord(n) {
    this.window((span) => this.M._dv_need_line_of_record(this.viewer, n, span));
    return this.M._dv_line_of_record(this.viewer, n);
  }

  // deckprint's or deckaudit's standard output, handed to onBytes in
  // pieces; returns the program's exit status for it.
  exportListing(rec1, col1, unpacked, keep, onBytes) {
    return this.withSink(onBytes, () =>
      this.M._dv_export_listing(this.viewer, rec1, col1, unpacked ? 1 : 0, keep ? 1 : 0)
    );
  }

  exportAudit(onBytes) {
    return this.withSink(onBytes, () => this.M._dv_export_audit(this.viewer));
  }

  // The layouts the library writes cards in, by their names, in its order.
  layouts() {
    return Array.from({ length: this.M._dv_layout_count() }, (_, k) => this.M.UTF8ToString(this.M._dv_layout_name(k)));
  }

  // "Save cards as…": the cards `which` names (Protocol.savedCards) in
  // `layout` (one of layouts()), as deckconvert -t LAYOUT writes them of the
  // file `name`, handed to onBytes in pieces: {status, trouble}, its exit
  // status and, for 1 and 2, its message (what was handed on is then not
  // whole).
  exportCards(layout, which, name, onBytes) {
    const l = this.layouts().indexOf(layout);
    if (l < 0) throw new Error(`no such layout: ${layout}`);
    const status = this.withSink(onBytes, () =>
      this.withStrings([name], ([n]) => this.M._dv_export_cards(this.viewer, l, which, n))
    );
    return { status, trouble: status !== 0 ? this.utf8.decode(this.textBytes()) : '' };
  }

  // The open deck compared with another file of `size` bytes, read
  // through `readSlice`, in `layout` (Protocol.cardLayouts; a text file in
  // `code`), as deckdiff --format reads it, the two named `names`:
  // {status, trouble, counts, other}, deckdiff's status, the comparison's
  // counts ({changed, removed, added, different, onlyOther, rows}) and what
  // it found of the other file's cards (the engine's table, as
  // cardState()). The other file stays the session's for the questions
  // below, until the next comparison or uncompare().
  compare(size, readSlice, names, layout = 'bin', code = SessionProtocol.cardCodes[0]) {
    this.files[FILES.other] = { readSlice, size };
    const l = SessionProtocol.cardLayouts.indexOf(layout);
    const status = this.withStrings([code, ...names], ([c, ...at]) => this.M._dv_compare(this.viewer, size, l, c, ...at));
    if (status < 0) throw new Error(`no such layout or card code: ${layout}, ${code}`);
    return {
      status,
      trouble: status === 2 ? this.utf8.decode(this.textBytes()) : '',
      counts: this.read(this.M._dv_change_counts(this.viewer), SessionProtocol.layouts.changeCounts),
      other: this.read(this.M._dv_compare_state(this.viewer), SessionProtocol.layouts.converted),
    };
  }

  uncompare() {
    this.files[FILES.other] = null;
  }

  // The comparison's rows from the k-th on, `count` at most: [{kind, n,
  // other, after}], kind a name of Protocol.changeKind.
  changeRows(k, count) {
    const p = this.M._dv_change_rows(this.viewer, k, count, this.scratch);
    const rows = SessionProtocol.readRows(this.M.HEAP32, p, this.M.HEAP32[this.scratch >> 2], SessionProtocol.layouts.changeRow);
    return rows.map((r) => ({ ...r, kind: this.changeName(r.kind) }));
  }

  // What the comparison does with record n: {kind ('changed', 'removed' or
  // ''), addedAfter, addedBefore, index, different, partner}.
  recordChange(n) {
    const r = this.read(this.M._dv_record_change(this.viewer, n), SessionProtocol.layouts.recordChange);
    return { ...r, kind: r.kind === SessionProtocol.changeKind.same ? '' : this.changeName(r.kind) };
  }

  changeName(kind) {
    return Object.keys(SessionProtocol.changeKind).find((name) => SessionProtocol.changeKind[name] === kind);
  }

  // The comparison's rows along the strip of a deck of `records` cards:
  // {changed, removed, added}, a lane each.
  changeStrip(records) {
    const p = this.M._dv_change_strip(this.viewer, records, this.scratch) >> 2;
    const length = this.M.HEAP32[this.scratch >> 2];
    const lane = (k) => Array.from(this.M.HEAP32.subarray(p + k * length, p + (k + 1) * length));
    return { changed: lane(0), removed: lane(1), added: lane(2) };
  }

  // Card k of the other deck, as the comparison read it: its 80 column
  // values, or null when it has no such card.
  otherCard(k) {
    const p = this.M._dv_other_card(this.viewer, k);
    return p ? Array.from(this.M.HEAP32.subarray(p >> 2, (p >> 2) + SessionProtocol.deck.columns)) : null;
  }

  // deckdiff's output for the two decks last compared, named [names[0],
  // names[1]], with --hollerith=code unless code is ''; returns its status.
  exportCompare(code, names, onBytes) {
    return this.withSink(onBytes, () =>
      this.withStrings([code, ...names], (at) => this.M._dv_export_compare(this.viewer, ...at))
    );
  }

  // run(addresses) with the strings in module memory, freed after.
  withStrings(strings, run) {
    const at = strings.map((t) => {
      const n = this.M.lengthBytesUTF8(t) + 1;
      const p = this.M._malloc(n);
      this.M.stringToUTF8(t, p, n);
      return p;
    });
    try {
      return run(at);
    } finally {
      at.forEach((p) => this.M._free(p));
    }
  }

  textBytes() {
    const p = this.M._dv_text(this.viewer);
    return this.M.HEAPU8.subarray(p, p + this.M._dv_text_length(this.viewer));
  }

  withSink(onBytes, run) {
    this.sink = onBytes;
    try {
      return run();
    } finally {
      this.sink = null;
    }
  }
}

if (typeof module !== 'undefined') {
  module.exports = { DeckSession };
}
