// deckview's JavaScript side of the C interface (deckview_api.cpp): one deck
// at a time in a module made by createDeckview. The worker uses it in the
// browser, the tests under node, so that both go through the same calls.
'use strict';

const DV_MARKER = 1;
const DV_CHECKSUM = 2;
const DV_SEQUENCE = 4;

class DeckSession {
  constructor(module) {
    this.M = module;
    this.sink = null;
    this.decoder = new TextDecoder('latin1');
    // The exports write on descriptor 1, which goes to a device whose
    // writes are handed to this.sink: bytes as they come, never a whole
    // output held in module memory.
    const FS = module.FS;
    const dev = FS.makedev(64, 0);
    FS.registerDevice(dev, {
      open() {},
      close() {},
      read() {
        return 0;
      },
      write: (stream, buffer, offset, length) => {
        if (this.sink) this.sink(buffer.slice(offset, offset + length));
        return length;
      },
    });
    FS.mkdev('/dev/deckout', dev);
    const rc = module._dv_output_to(this.cstring('/dev/deckout'));
    if (rc !== 0) throw new Error('deckview: cannot set up its output (' + rc + ')');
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

  text() {
    const p = this.M._dv_text();
    return this.decoder.decode(this.M.HEAPU8.subarray(p, p + this.M._dv_text_length()));
  }

  table(n) {
    const p = this.M._dv_table() >> 2;
    return Array.from(this.M.HEAP32.subarray(p, p + n));
  }

  // Opens the deck at `path`: 0, or the errno of the failure.
  open(path) {
    return this.M._dv_open(this.cstring(path));
  }

  auditStep(records) {
    return this.M._dv_audit_step(records) === 1;
  }

  auditState() {
    const p = this.M._dv_audit_state() >> 2;
    const t = this.M.HEAP32.subarray(p, p + 6);
    return {
      records: t[0],
      damaged: t[1],
      columnBinary: t[2],
      tailBytes: t[3],
      error: t[4],
      done: t[5] === 1,
    };
  }

  // Damaged records from the k-th on: [{record, failed}].
  auditDamaged(first, count) {
    const n = this.M._dv_audit_damaged(first, count);
    const t = this.table(2 * n);
    const out = [];
    for (let i = 0; i < n; i++) out.push({ record: t[2 * i], failed: t[2 * i + 1] });
    return out;
  }

  // Record n: {text (as deckaudit -f -a), cols (80 values), failed, expected,
  // found}, or null when it cannot be read.
  record(n) {
    if (this.M._dv_record(n) !== 0) return null;
    const t = this.table(83);
    return { text: this.text(), cols: t.slice(0, 80), failed: t[80], expected: t[81], found: t[82] };
  }

  listBegin(rec1, col1, keep) {
    this.M._dv_list_begin(rec1, col1, keep ? 1 : 0);
  }

  listStep(lines) {
    return this.M._dv_list_step(lines) === 1;
  }

  listState() {
    const p = this.M._dv_list_state() >> 2;
    const t = this.M.HEAP32.subarray(p, p + 9);
    return {
      lines: (t[1] * 4294967296) + (t[0] >>> 0),
      done: t[2] === 1,
      end: t[3],
      endRecord: t[4],
      endCode: t[5],
      lastRecord: t[6],
      entries: t[7],
      indexBytes: t[8],
    };
  }

  // Lines first.. of the listing: {lines: [text without line end], rows:
  // [{kind, from, to}]}.
  lines(first, count, unpacked) {
    const n = this.M._dv_lines(first, count, unpacked ? 1 : 0);
    const text = this.text();
    const t = this.table(3 * n);
    const lines = text.split('\n');
    lines.length = n;
    const rows = [];
    for (let i = 0; i < n; i++) rows.push({ kind: t[3 * i], from: t[3 * i + 1], to: t[3 * i + 2] });
    return { lines, rows, raw: text };
  }

  lineOfRecord(n) {
    return this.M._dv_line_of_record(n);
  }

  // deckprint's or deckaudit's standard output, handed to onBytes in
  // pieces; returns the program's exit status for it.
  exportListing(rec1, col1, unpacked, keep, onBytes) {
    return this.withSink(onBytes, () => this.M._dv_export_listing(rec1, col1, unpacked ? 1 : 0, keep ? 1 : 0));
  }

  exportAudit(onBytes) {
    return this.withSink(onBytes, () => this.M._dv_export_audit(0, 0));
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
  module.exports = { DeckSession, DV_MARKER, DV_CHECKSUM, DV_SEQUENCE };
}
