// deckview's boundary between the page, its worker and the engine, declared
// once: the page (app.js), the worker (worker.js, session.js) and the tests
// load this file and take every shared value from it.
//   - the failed-check bits, the kinds of listing lines, the ways a
//     listing ends and the file slots, as the engine (engine/protocol.hpp)
//     has them: the session checks the engine's own values against these,
//     name by name, when it starts;
//   - the layouts of the tables that cross from the engine, field by field;
//   - the requests the page makes of the worker: each carries an id and gets
//     exactly one reply, a value or an error; `open` is one of them. The
//     worker also sends events unasked (progress, a deck found not to be
//     one after all).
'use strict';

const Protocol = (() => {
  // The deck format, as the engine's deckformat.hpp states it (checked at
  // start-up like every value here): a record's bytes, its columns, and the
  // low bits of a column's word that are not part of its value.
  const deck = Object.freeze({ recordBytes: 160, columns: 80, lowBits: 4 });
  // A record's 80 column values: column k is little-endian word k without
  // its low bits.
  function columnsOf(record) {
    const cols = [];
    for (let k = 0; k < deck.columns && 2 * k + 1 < record.length; k++) {
      cols.push((record[2 * k] | (record[2 * k + 1] << 8)) >> deck.lowBits);
    }
    return cols;
  }
  // noCharacter: a Hollerith card with a column that is no character of its code.
  const failed = Object.freeze({ marker: 1, checksum: 2, sequence: 4, noCharacter: 8 });
  // The card codes a deck of Hollerith cards may be read in, the default
  // first, by the names the programs' --hollerith takes.
  const cardCodes = Object.freeze(['029', '026f', '026c']);
  const lineKind = Object.freeze({ image: 0, message: 1, dump: 2 });
  const listEnd = Object.freeze({ endMark: 0, damaged: 1, unreadable: 2, noOpen: 3 });
  // What a file's first cards are in a layout, as the engine tells it: not
  // one whole card, column-binary records, or Hollerith cards.
  const content = Object.freeze({ noCard: 0, deck: 1, hollerith: 2 });
  // The layouts a file of cards may be in, in the order they are tried, by
  // the names the programs' --format takes; bin is the deck format itself.
  const cardLayouts = Object.freeze(['bin', 'cbn', 'ebcdic', 'text', 'octal']);
  // The cards "Save cards as…" writes: the deck's, its damaged records
  // only, or its cards that the comparison changes or removes. The layouts
  // it writes are the engine's own list (the worker's ready reply).
  const savedCards = Object.freeze({ all: 0, damaged: 1, changed: 2 });

  // The tables, in the engine's field order: [name, words]; a field of one
  // word is a 32-bit integer, of 'bool' a 32-bit 0 or 1, of 'i64' two words
  // (low first), of a number that many 32-bit integers.
  const layouts = Object.freeze({
    auditState: [['records'], ['damaged'], ['columnBinary'], ['tailBytes'], ['error'], ['done', 'bool']],
    listState: [
      ['lines', 'i64'],
      ['done', 'bool'],
      ['end'],
      ['endRecord'],
      ['endCode'],
      ['lastRecord'],
      ['entries'],
      ['indexBytes'],
    ],
    damagedRow: [['record'], ['failed']],
    lineRow: [['kind'], ['from'], ['to']],
    recordRow: [['cols', deck.columns], ['failed'], ['expected'], ['found'], ['messageBytes']],
    span: [['first'], ['last']],
    converted: [
      ['status'],
      ['cards'],
      ['faultCard'],
      ['faultColumn'],
      ['parityColumns'],
      ['parityRecord'],
      ['parityColumn'],
      ['markColumns'],
      ['markRecord'],
      ['markColumn'],
      ['done', 'bool'],
    ],
    slice: [['offset', 'i64'], ['bytes'], ['first']],
    changeCounts: [['changed'], ['removed'], ['added'], ['different'], ['onlyOther'], ['rows', 'i64']],
    changeRow: [['kind'], ['n'], ['other'], ['after']],
    recordChange: [['kind'], ['addedAfter'], ['addedBefore'], ['index'], ['different', 'bool'], ['partner']],
  });

  const fieldWords = (type) => (type === 'i64' ? 2 : typeof type === 'number' ? type : 1);
  const words = (layout) => layout.reduce((n, [, type]) => n + fieldWords(type), 0);

  // The table at byte `address` of the engine's memory, as an object.
  function read(heap32, address, layout) {
    const out = {};
    let at = address >> 2;
    for (const [name, type] of layout) {
      if (type === 'i64') out[name] = heap32[at + 1] * 4294967296 + (heap32[at] >>> 0);
      else if (type === 'bool') out[name] = heap32[at] === 1;
      else if (typeof type === 'number') out[name] = Array.from(heap32.subarray(at, at + type));
      else out[name] = heap32[at];
      at += fieldWords(type);
    }
    return out;
  }

  // `count` rows of `layout` one after the other from `address`.
  function readRows(heap32, address, count, layout) {
    const size = 4 * words(layout);
    const rows = [];
    for (let i = 0; i < count; i++) rows.push(read(heap32, address + i * size, layout));
    return rows;
  }

  // The files the engine reads through the session, by slot: the open deck,
  // the one compared with it, and a file identified before it is opened.
  const files = Object.freeze({ deck: 0, other: 1, lookedAt: 2 });
  // What a comparison does with a card, as the engine names it.
  const changeKind = Object.freeze({ same: 0, changed: 1, removed: 2, added: 3 });

  // Every value the engine states of these (dv_protocol), by the name it
  // gives it: the session checks each against its own, and that neither
  // side names one the other lacks.
  const engineValues = () => {
    const values = {};
    const put = (prefix, table) => {
      for (const [name, value] of Object.entries(table)) values[`${prefix}.${name}`] = value;
    };
    put('failed', failed);
    put('lineKind', lineKind);
    put('listEnd', listEnd);
    put('content', content);
    put('files', files);
    put('savedCards', savedCards);
    put('changeKind', changeKind);
    put('deck', deck);
    values['cardLayouts.length'] = cardLayouts.length;
    for (const [name, layout] of Object.entries(layouts)) values[`words.${name}`] = words(layout);
    return values;
  };

  // The requests, and what each asks for:
  //   open {file, rec1, col1, keep, unpacked, code, layout} -> {records,
  //     tail, size, code, cards, layout, fits, converted}; rejects with
  //     notDeck set when the file is plainly not a deck. The file is read in
  //     `layout` (one of cardLayouts), or with 'auto' in the first that it
  //     fits (`fits`). A card file in another layout than bin is decoded as
  //     it is read (`converted`: the engine's table of the cards found so
  //     far). A file whose first cards are none column binary opens as
  //     Hollerith cards (cards set), in `code` if it names a card code, else
  //     in the default; the reply's code is the one it is read in ('' for a
  //     column-binary deck)
  //   options {rec1, col1, keep, unpacked, code} -> {list}; a new code (''
  //     for a column-binary deck) reads the deck again in it
  //   lines {first, count, unpacked} -> {lines, rows}
  //   records {first, count, damagedOnly, differentOnly} -> {rows: [{n,
  //     failed, messages, compare, entry}]}: all records (each there from
  //     the start, however far the read has got), the damaged ones so far,
  //     or the comparison's rows. compare {kind, addedAfter, addedBefore}:
  //     with a deck compared, what the comparison does with the record
  //     (kind 'changed', 'removed' or ''); entry {kind, n, other, after}:
  //     a comparison's row, a card changed, removed or added (n 0, after
  //     the record `after`)
  //   record {n} -> {record: {text, cols, failed, expected, found, chars}}
  //     (chars: a Hollerith card's 80 characters, else empty)
  //   lineOfRecord {n} -> {line} (-1: none)
  //   damagedIndex {n} -> {index, damaged}
  //   search {query, from, back, unpacked} -> {found, done, next}
  //   save {what, unpacked} -> {blob, status}
  //   compare {file} -> {name, status, different, onlyOther, rows, kinds,
  //     buckets, layout, converted}: the open deck compared card by card
  //     with a second file, each read in its layout (`converted`: what was
  //     found of the second's cards), as deckdiff --format=auto compares
  //     them (status is deckdiff's: 0 the same, 1
  //     different, 2 trouble, with `trouble` saying why). `different`
  //     counts the open deck's records that the comparison removes or
  //     changes, onlyOther the other deck's cards that it adds; rows the
  //     comparison's rows, kinds {changed, removed, added} how many of
  //     each; buckets {changed, removed, added} the rows along the strip
  //   differentIndex {n} -> {index, different}: where record n stands
  //     among the comparison's rows
  //   uncompare {} -> {}: the second deck put away
  //   otherCard {k} -> {n, cols}: card k of the second deck (n 0: none)
  //   ready {} -> {writes}: answered once the worker's engine has started;
  //     writes: the layouts the library writes cards in, its names, in its order
  //   partner {n} -> {n, cols}: the second deck's card aligned with record
  //     n of the open deck (n 0: none), its 80 column values
  //   saveCompare {code} -> {blob, status}: deckdiff's output for the two
  //     decks, with --hollerith=code when code is not ''
  //   saveCards {layout, which, name} -> {blob, status, trouble}: the cards
  //     `which` names (savedCards) in `layout` (one of ready's writes), as
  //     deckconvert -t LAYOUT writes them of the file `name`: its exit
  //     status, and for 1 and 2 its message, the blob then empty
  const requests = Object.freeze([
    'open',
    'options',
    'lines',
    'records',
    'record',
    'lineOfRecord',
    'damagedIndex',
    'search',
    'save',
    'compare',
    'uncompare',
    'differentIndex',
    'partner',
    'otherCard',
    'saveCompare',
    'saveCards',
    'ready',
  ]);
  // The events: progress {audit, list, memory, times, buckets}; notDeck {reason};
  // code {code, reason}: a file opened as Hollerith cards holds column-binary
  // records after all, and is read again as a deck ('').
  const events = Object.freeze(['progress', 'notDeck', 'code']);

  // The page's side: a function per request, each returning a promise that
  // the one reply settles. `onEvent(type, message)` hears the events.
  function client(worker, onEvent) {
    let nextId = 1;
    const pending = new Map();
    worker.addEventListener('message', (event) => {
      const m = event.data;
      if (m.reply !== undefined) {
        const waiting = pending.get(m.reply);
        if (!waiting) return;
        pending.delete(m.reply);
        if (m.ok) waiting.resolve(m.value);
        else waiting.reject(Object.assign(new Error(m.error), m.details || {}));
      } else if (events.includes(m.event)) {
        onEvent(m.event, m);
      }
    });
    // The worker gone: every request waiting fails.
    worker.addEventListener('error', (event) => {
      for (const waiting of pending.values()) waiting.reject(new Error(event.message || 'the worker failed'));
      pending.clear();
    });
    const ask = {};
    for (const type of requests) {
      ask[type] = (args) =>
        new Promise((resolve, reject) => {
          const id = nextId++;
          pending.set(id, { resolve, reject });
          worker.postMessage({ type, id, args: args || {} });
        });
    }
    return ask;
  }

  // The worker's side: answers each request with its handler's value (or
  // promise), or with its error; an unknown request is an error too.
  function serve(scope, handlers, before) {
    const reply = (id, ok, value, error, details) =>
      scope.postMessage(ok ? { reply: id, ok, value } : { reply: id, ok, error, details });
    scope.addEventListener('message', async (event) => {
      const { type, id, args } = event.data;
      try {
        if (!requests.includes(type) || !handlers[type]) throw new Error(`no such request: ${type}`);
        if (before) await before;
        reply(id, true, await handlers[type](args));
      } catch (e) {
        reply(id, false, undefined, String(e && e.message ? e.message : e), e && e.details);
      }
    });
  }

  function event(scope, type, fields) {
    if (!events.includes(type)) throw new Error(`no such event: ${type}`);
    scope.postMessage({ event: type, ...fields });
  }

  return Object.freeze({ deck, columnsOf, failed, cardCodes, cardLayouts, savedCards, lineKind, listEnd, content, files, changeKind, layouts, words, read, readRows, engineValues, requests, events, client, serve, event });
})();

if (typeof module !== 'undefined') module.exports = { Protocol };
