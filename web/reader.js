// deckview's reader: reads the deck's File front to back for the engine's
// worker (worker.js), in a worker of its own, a few pieces ahead of the
// engine, so that the browser goes on handing over the File's bytes while
// the engine works on a piece. In one thread the two take turns: in Firefox,
// whose stream of a File gives some 40 KB a read, the File's read then
// stops while the engine works, and the page took the read's time and the
// engine's one after the other.
//
// The worker loads this file too (served, by importScripts; in
// deckview.html its text is one of the worker's scripts), for the names
// below, and starts the reader from it: from the file beside it when served,
// from its text (deckviewReaderSource) in deckview.html. It is not started
// from the worker's own script (in deckview.html all of the worker, the
// module's bytes among them): in Chromium a reader started so left the
// engine waiting some 0.3 ms a piece, where one started from this file
// alone did not.
'use strict';

// The name the reader is started under: in a worker of that name this file
// serves reads as soon as it loads.
const READER = 'deckview-reader';
// The read's pieces: the stream fills this much before the engine takes it.
const PIECE = 1 << 20;
// The pieces the reader may be ahead of the engine (its buffers).
const AHEAD = 4;
// A read of the File that has not answered in this long is tried again.
const STALL_MS = 1000;

// Reads `file` from byte `at` on in pieces. next(buffer) fills `buffer`
// (PIECE bytes) by BYOB reads of File.stream(), in as many reads as the
// stream takes, so that the engine takes large pieces, and gives {piece,
// done}: the piece, in the buffer that the reads hand back, and whether the
// File ended. It stops early when `live()` turns false. Where the stream has
// no BYOB reader, each piece is a chunk as the stream gives it.
//
// Chromium's stream of a File now and then never answers a read (seen at
// the first read of small Files): a piece that has not come in STALL_MS is
// given up, and read again from a new stream, waiting twice as long each
// time (a slow disk is not a stuck read). The stuck read keeps the buffer
// it was handed, so the piece gets a new one. (One timer a piece, not one a
// read: in Firefox a read gives some 40 KB, and a timer for each costs more
// than the engine's work.)
function pieceReader(file, at, live) {
  let source = null;
  let byob = true;
  let patience = STALL_MS;
  const open = () => {
    const stream = file.slice(at).stream();
    try {
      source = stream.getReader({ mode: 'byob' });
      byob = true;
    } catch (e) {
      source = stream.getReader();
      byob = false;
    }
  };
  const cancel = () => {
    if (source) source.cancel().catch(() => {});
    source = null;
  };
  async function fill(reader, buffer) {
    if (!byob) {
      const got = await reader.read();
      return { piece: got.value || new Uint8Array(0), done: got.done };
    }
    let filled = 0;
    let done = false;
    while (filled < PIECE && !done) {
      const got = await reader.read(new Uint8Array(buffer, filled, PIECE - filled));
      if (got.value) buffer = got.value.buffer;
      done = got.done;
      if (!done) filled += got.value.length;
      if (!live()) break;
    }
    return { piece: new Uint8Array(buffer, 0, filled), done };
  }
  async function next(buffer) {
    for (;;) {
      if (!source) open();
      let timer;
      const stalled = new Promise((resolve) => {
        timer = setTimeout(resolve, patience, null);
      });
      const got = await Promise.race([fill(source, buffer), stalled]);
      clearTimeout(timer);
      if (got) {
        at += got.piece.length;
        return got;
      }
      cancel();
      if (!live()) return { piece: new Uint8Array(0), done: true };
      patience *= 2;
      buffer = new ArrayBuffer(PIECE);
    }
  }
  return { next, cancel };
}

// Serves reads on `port` (the reader's own scope, or one end of a channel
// in the worker's thread): {read: {id, file, at}} starts a read of `file`
// from byte `at` on, ending the one before; {stop: id} ends it. Each piece
// goes back as {id, piece, done} with its buffer, and a read that fails as
// {id, error}. Of AHEAD buffers, each piece takes one until the engine
// hands it back ({id, buffer}): the reader is never further ahead.
function serveReads(port) {
  let reading = null; // the read going on: {id, spares, wake}
  async function read(r, file, at) {
    const live = () => reading === r;
    const source = pieceReader(file, at, live);
    try {
      while (live()) {
        if (r.spares.length === 0) {
          await new Promise((resolve) => {
            r.wake = resolve;
          });
          continue;
        }
        const { piece, done } = await source.next(r.spares.pop());
        if (!live()) break;
        port.postMessage({ id: r.id, piece, done }, [piece.buffer]);
        if (done) break;
      }
    } catch (e) {
      if (live()) port.postMessage({ id: r.id, error: e && e.message ? e.message : String(e) });
    }
    source.cancel();
  }
  port.onmessage = ({ data }) => {
    const before = reading;
    if (data.read) {
      reading = { id: data.read.id, spares: Array.from({ length: AHEAD }, () => new ArrayBuffer(PIECE)), wake: null };
      read(reading, data.read.file, data.read.at);
    } else if (data.buffer) {
      if (reading && data.id === reading.id) reading.spares.push(data.buffer);
    } else if (reading && data.stop === reading.id) {
      reading = null;
    }
    // The read waiting for a buffer goes on, or sees that it has ended.
    if (before && before.wake) {
      const wake = before.wake;
      before.wake = null;
      wake();
    }
  };
}

if (self.name === READER) serveReads(self);
