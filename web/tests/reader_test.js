// The reader (reader.js) under node, on a port of the test's own and Blobs
// made here: each read hands over the File's bytes from where it starts, in
// order, each byte once, never more pieces ahead than it has buffers; a
// later read or a stop ends a read, whose pieces then stop; a stream that
// stalls is read again from where it stopped (a second's wait); a stream
// that fails is told as an error.
//
// usage: node reader_test.js READER.js
'use strict';

const fs = require('fs');
const vm = require('vm');

const scope = { self: { name: '' }, setTimeout, clearTimeout, ArrayBuffer, Uint8Array, Promise, Error, String, Array };
vm.runInNewContext(fs.readFileSync(process.argv[2], 'utf8'), scope);
vm.runInNewContext('self.serveReads = serveReads; self.PIECE = PIECE; self.AHEAD = AHEAD;', scope);
const { serveReads, PIECE, AHEAD } = scope.self;

let failures = 0;
function check(what, ok, detail) {
  if (ok) return;
  failures++;
  console.log(`FAIL: ${what}${detail !== undefined ? ': ' + detail : ''}`);
}

// A reader on a port of its own: what it sent, and a way to wait until it
// has sent `n` messages (or has sent nothing more for a while).
function startReader() {
  const sent = [];
  let waiting = null;
  const port = {
    postMessage(m) {
      sent.push(m);
      if (waiting && sent.length >= waiting.n) waiting.resolve();
    },
  };
  serveReads(port);
  const until = (n) =>
    new Promise((resolve) => {
      if (sent.length >= n) return resolve(true);
      const timer = setTimeout(() => resolve(false), 2000);
      waiting = {
        n,
        resolve: () => {
          clearTimeout(timer);
          waiting = null;
          resolve(true);
        },
      };
    });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 200));
  return { sent, until, settle, send: (data) => port.onmessage({ data }) };
}

// Bytes that tell their place: byte k of the File is k * 7 + (k >> 16), low 8 bits.
function fileOf(size) {
  const bytes = new Uint8Array(size);
  for (let k = 0; k < size; k++) bytes[k] = (k * 7 + (k >> 16)) & 255;
  return { blob: new Blob([bytes]), bytes };
}

// Takes the pieces of read `id` as the engine does, handing each buffer
// back, until the one that says done; the bytes they held, in order.
async function takeAll(r, id, from) {
  const got = [];
  for (let i = from; ; i++) {
    if (!(await r.until(i + 1))) return { bytes: null, why: `no piece ${got.length + 1}` };
    const m = r.sent[i];
    if (m.id !== id) return { bytes: null, why: `a message of read ${m.id} amid read ${id}'s` };
    if (m.error) return { bytes: null, why: m.error };
    got.push(Uint8Array.from(m.piece));
    if (m.done) break;
    r.send({ id, buffer: m.piece.buffer });
  }
  return { bytes: Buffer.concat(got) };
}

async function main() {
  // More pieces than the reader has buffers, the last a part of one.
  const size = (AHEAD + 2) * PIECE + 12345;
  const { blob, bytes } = fileOf(size);

  // From the start and from a byte inside a piece: every byte once, in order.
  for (const at of [0, PIECE + 160 * 7 + 3]) {
    const r = startReader();
    r.send({ read: { id: 1, file: blob, at } });
    const { bytes: got, why } = await takeAll(r, 1, 0);
    check(`read from byte ${at}: the File's bytes from there`, got && Buffer.from(bytes.subarray(at)).equals(got), why || `${got.length} bytes`);
  }

  // No buffer handed back: AHEAD pieces, then nothing until one is.
  {
    const r = startReader();
    r.send({ read: { id: 1, file: blob, at: 0 } });
    await r.until(AHEAD);
    await r.settle();
    check(`no buffer back: ${AHEAD} pieces ahead, no more`, r.sent.length === AHEAD, `${r.sent.length} pieces`);
    r.send({ id: 1, buffer: r.sent[0].piece.buffer });
    check('one buffer back: one piece more', (await r.until(AHEAD + 1)) && r.sent[AHEAD].id === 1, `${r.sent.length} pieces`);
  }

  // A later read ends the one before; a stop ends a read.
  {
    const r = startReader();
    r.send({ read: { id: 1, file: blob, at: 0 } });
    await r.until(1);
    r.send({ read: { id: 2, file: blob, at: 160 } });
    // The pieces of read 1 sent before read 2 began are on their way still.
    let from = 0;
    while ((from = r.sent.findIndex((m) => m.id === 2)) < 0 && (await r.until(r.sent.length + 1)));
    const { bytes: got, why } = await takeAll(r, 2, Math.max(from, 0));
    check('a later read: its own bytes, none of the read before after its first', got && Buffer.from(bytes.subarray(160)).equals(got), why);

    const s = startReader();
    s.send({ read: { id: 7, file: blob, at: 0 } });
    await s.until(1);
    s.send({ stop: 7 });
    const stopped = s.sent.length;
    for (const m of s.sent.slice()) s.send({ id: 7, buffer: m.piece.buffer });
    await s.settle();
    check('stopped: no piece after the stop', s.sent.length === stopped, `${s.sent.length - stopped} more`);
  }

  // A stream that stops answering after its first piece (as Chromium's now
  // and then does): read again from a new stream, from the next byte on.
  {
    const r = startReader();
    let streams = 0;
    const stalling = {
      slice: (at) => ({
        stream: () =>
          streams++ > 0
            ? blob.slice(at).stream()
            : new ReadableStream({
                start: (c) => c.enqueue(bytes.slice(at, at + PIECE)),
                pull: () => new Promise(() => {}),
              }),
      }),
    };
    r.send({ read: { id: 4, file: stalling, at: 0 } });
    const { bytes: got, why } = await takeAll(r, 4, 0);
    check('a stream that stalls: read again from where it stopped', got && Buffer.from(bytes).equals(got) && streams === 2, why || `${got.length} bytes from ${streams} streams`);
  }

  // A stream that fails: its error, once, for its read.
  {
    const r = startReader();
    const failing = { slice: () => ({ stream: () => new ReadableStream({ pull: (c) => c.error(new Error('the disk is gone')) }) }) };
    r.send({ read: { id: 3, file: failing, at: 0 } });
    await r.until(1);
    await r.settle();
    check('a failing stream: its error', r.sent.length === 1 && r.sent[0].id === 3 && r.sent[0].error === 'the disk is gone', JSON.stringify(r.sent));
  }

  if (failures > 0) {
    console.log(`${failures} check(s) failed`);
    process.exit(1);
  }
  console.log('the reader hands over each byte once, in order, a bounded way ahead, and stops when told');
}

main().catch((e) => {
  console.log(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
