// deckview's page: asks the worker (worker.js) for what is in view and shows
// it. Everything that comes from a deck is set as text (textContent), never
// as markup. Three views, linked: Records, Listing and Card. The requests,
// the check bits and the line kinds are protocol.js's.
'use strict';

const $ = (id) => document.getElementById(id);
const SVG = 'http://www.w3.org/2000/svg';
const { marker: MARKER, checksum: CHECKSUM, sequence: SEQUENCE, noCharacter: NO_CHARACTER } = Protocol.failed;
const LINE = Protocol.lineKind;
const END = Protocol.listEnd;
const COLUMNS = Protocol.deck.columns;

// ---------------------------------------------------------------- the worker

// deckview.html starts it from a Blob URL of its own text (deckviewWorkerURL).
const worker = new Worker(typeof deckviewWorkerURL === 'undefined' ? 'worker.js' : deckviewWorkerURL);
const ask = Protocol.client(worker, (type, m) => {
  if (type === 'progress') progress(m);
  else if (type === 'notDeck') notDeck(m.reason);
  else if (type === 'code') codeChanged(m.code, `${state.name}: ${m.reason}`, 'warning');
});

// The code chooser: a column-binary deck, or Hollerith cards in each code.
for (const code of Protocol.cardCodes) {
  const option = document.createElement('option');
  option.value = code;
  option.textContent = `Hollerith, ${code} code`;
  $('code').append(option);
}

// The layout chooser: as identified, or each layout a card file may be in.
for (const layout of Protocol.cardLayouts) {
  const option = document.createElement('option');
  option.value = layout;
  option.textContent = layout;
  $('layout').append(option);
}

const state = {
  name: '',
  file: null, // the File open
  records: 0, // whole records in the file
  tail: 0,
  open: false,
  audit: null,
  list: null,
  code: '', // the card code of a deck of Hollerith cards, '' for column binary
  layout: 'bin', // the card layout of the file open (bin: the deck format itself)
  selectedRecord: 0,
  span: [0, 0], // records of the chosen listing line
  compare: null, // the deck compared with: {name, status, different, onlyOther, buckets}
};

// A request that failed: said on the status line. A request that the
// worker answered after closing the deck (it turned out not to be one) is
// no news: the notice already says why.
function failed(e) {
  if (!state.open) return;
  say('Something went wrong in the worker: ' + (e && e.message ? e.message : e));
}

worker.onerror = (event) => {
  event.preventDefault();
  notDeck('The page could not start its decoder: ' + (event.message || 'unknown error'));
};

function say(text) {
  $('status').textContent = text;
}

// The notices: what the page has to say of the file open and of the
// comparison, each of one kind, shown by a word and a sign as well as by
// its colour: information, a warning (something in the file is not as it
// should be, and is shown all the same), or an error (nothing is shown).
const NOTICE_KINDS = {
  info: { sign: '\u2139', word: 'Note' },
  warning: { sign: '\u26A0', word: 'Warning' },
  error: { sign: '\u2716', word: 'Error' },
};
const SEVERITY = ['info', 'warning', 'error'];
const graver = (a, b) => (SEVERITY.indexOf(a) >= SEVERITY.indexOf(b) ? a : b);

function showNotice(id, text, kind = 'info') {
  const box = $(id);
  box.hidden = !text;
  box.dataset.kind = kind;
  // Information waits its turn; a warning or an error is said at once.
  box.setAttribute('role', kind === 'info' ? 'status' : 'alert');
  box.querySelector('.sign').textContent = NOTICE_KINDS[kind].sign;
  box.querySelector('.kind').textContent = NOTICE_KINDS[kind].word;
  box.querySelector('.text').textContent = text;
}

function notice(text, kind) {
  showNotice('notice', text, kind);
}

// Sentences of several kinds, said as one notice of the gravest.
function notices(parts) {
  notice(parts.map((p) => p.text).join(' '), parts.reduce((k, p) => graver(k, p.kind), 'info'));
}

const number = (n) => n.toLocaleString('en');
// A count with its noun, the two agreeing: "1 record", "2 records".
const counted = (n, one, many = one + 's') => `${number(n)} ${n === 1 ? one : many}`;

// ---------------------------------------------------------------- virtual lists

// A list of `count` rows of which only those in view exist. Heights beyond
// what a browser can scroll are scaled: the scroll position maps to a row
// in proportion.
class VirtualList {
  constructor(element, { rowHeight, fetch, render, select, label }) {
    this.el = element;
    this.spacer = element.querySelector('.spacer');
    this.rowsEl = element.querySelector('.rows');
    this.rowHeight = rowHeight;
    this.fetch = fetch;
    this.render = render;
    this.onSelect = select;
    this.label = label;
    this.count = 0;
    this.first = 0;
    this.selected = -1;
    this.token = 0;
    this.items = [];
    element.addEventListener('scroll', () => this.update());
    element.addEventListener('keydown', (e) => this.key(e));
    element.addEventListener('click', (e) => {
      const row = e.target.closest('[data-index]');
      if (row) this.select(Number(row.dataset.index), true);
    });
    new ResizeObserver(() => this.update(true)).observe(element);
  }

  visible() {
    return Math.max(1, Math.floor(this.el.clientHeight / this.rowHeight));
  }

  // The rows there are: the rows in view are fetched when the count
  // changes, or when fewer are shown than the pane holds (an answer that
  // came before they were all there), unless a fetch is on its way.
  setCount(count) {
    if (count !== this.count) {
      this.count = count;
      const height = Math.min(count * this.rowHeight, 8000000);
      this.spacer.style.height = height + 'px';
      this.update(true);
    } else if (!this.fetching && this.items.length < Math.min(this.visible() + 1, this.count - this.first)) {
      this.update(true);
    }
  }

  // The first row shown for the scroll position.
  firstForScroll() {
    const v = this.visible();
    if (this.count <= v) return 0;
    const range = this.spacer.offsetHeight - this.el.clientHeight;
    const ratio = range > 0 ? Math.min(1, this.el.scrollTop / range) : 0;
    return Math.round(ratio * (this.count - v));
  }

  scrollToRow(index) {
    const v = this.visible();
    if (index >= this.first && index < this.first + v) return;
    const first = Math.max(0, Math.min(index - Math.floor(v / 3), this.count - v));
    const range = this.spacer.offsetHeight - this.el.clientHeight;
    this.el.scrollTop = this.count > v ? (first / (this.count - v)) * range : 0;
    this.update(true, first);
  }

  async update(force, firstWanted) {
    const first = firstWanted !== undefined ? firstWanted : this.firstForScroll();
    const v = this.visible() + 1;
    if (!force && first === this.first && this.items.length >= Math.min(v, this.count - first)) return;
    const token = ++this.token;
    const count = Math.max(0, Math.min(v, this.count - first));
    let items;
    this.fetching = count > 0;
    try {
      items = count > 0 ? await this.fetch(first, count) : [];
    } catch (e) {
      if (token === this.token) {
        this.fetching = false;
        failed(e);
      }
      return;
    }
    if (token !== this.token) return;
    this.fetching = false;
    // The first row and the items change together: a row drawn in between
    // never shows an item under another row's number.
    this.first = first;
    this.items = items;
    this.draw();
  }

  draw() {
    const rows = this.rowsEl;
    while (rows.children.length < this.items.length) {
      const div = document.createElement('div');
      div.setAttribute('role', 'option');
      rows.appendChild(div);
    }
    while (rows.children.length > this.items.length) rows.lastChild.remove();
    this.items.forEach((item, k) => {
      const div = rows.children[k];
      const index = this.first + k;
      div.dataset.index = String(index);
      div.id = this.el.id + '-row-' + index;
      div.className = 'row';
      div.setAttribute('aria-selected', String(index === this.selected));
      this.render(div, item, index);
    });
    // The rows float over the spacer, which alone gives the scroll range:
    // as wide as the widest row in view, so that long lines scroll sideways.
    this.spacer.style.width = rows.scrollWidth + 'px';
    if (this.selected >= this.first && this.selected < this.first + this.items.length) {
      this.el.setAttribute('aria-activedescendant', this.el.id + '-row-' + this.selected);
    } else {
      this.el.removeAttribute('aria-activedescendant');
    }
  }

  select(index, byUser) {
    if (index < 0 || index >= this.count) return;
    this.selected = index;
    this.scrollToRow(index);
    this.draw();
    if (byUser && this.onSelect) this.onSelect(index);
  }

  key(e) {
    const page = Math.max(1, this.visible() - 1);
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page, Home: -Infinity, End: Infinity };
    if (!(e.key in moves)) return;
    e.preventDefault();
    const from = this.selected < 0 ? this.first - (moves[e.key] > 0 ? 1 : 0) : this.selected;
    const to = Math.max(0, Math.min(this.count - 1, from + moves[e.key]));
    this.select(to, true);
  }
}

// ---------------------------------------------------------------- listing

let listingUnpacked = false;
const listing = new VirtualList($('listing'), {
  rowHeight: 18,
  fetch: async (first, count) => {
    const m = await ask.lines({ first, count, unpacked: listingUnpacked });
    return m.lines.map((text, k) => ({ text, ...m.rows[k] }));
  },
  render: (div, item, index) => {
    div.replaceChildren();
    const gutter = document.createElement('span');
    gutter.className = 'gutter';
    gutter.textContent = String(index + 1);
    const text = document.createElement('span');
    text.className = 'text';
    text.textContent = item.text;
    div.append(gutter, text);
    if (item.kind !== LINE.image) {
      div.classList.add('damage');
      const mark = document.createElement('span');
      mark.className = 'sr-only';
      mark.textContent = item.kind === LINE.message ? ' (damage found here)' : ' (octal dump)';
      div.append(mark);
    }
    if (item.kind === LINE.image && item.to >= state.selectedRecord && item.from <= state.selectedRecord) {
      div.classList.add('spanned');
    }
  },
  select: (index) => chooseLine(index),
});

async function chooseLine(index) {
  const m = await ask.lines({ first: index, count: 1, unpacked: listingUnpacked }).catch(failed);
  if (!m || m.lines.length === 0) return;
  const row = m.rows[0];
  // The record where the image begins; for a message or a dump, its record.
  state.span = [row.from, row.to];
  showRecord(row.from, false);
}

// ---------------------------------------------------------------- records

const records = new VirtualList($('records'), {
  rowHeight: 20,
  fetch: async (first, count) => {
    const m = await ask.records({
      first,
      count,
      damagedOnly: $('damaged-only').checked,
      differentOnly: $('different-only').checked,
    });
    return m.rows;
  },
  render: (div, item) => {
    div.replaceChildren();
    const span = (cls, text) => {
      const e = document.createElement('span');
      e.className = cls;
      e.textContent = text;
      div.append(e);
      return e;
    };
    // A row of the comparison's own (Different cards only), or a record with
    // what the comparison does with it.
    const kind = item.entry ? item.entry.kind : item.compare ? item.compare.kind : '';
    span('number', item.n ? String(item.n) : '');
    if (state.compare) {
      const change = span('change', kind ? `${CHANGE[kind].mark} ${kind}` : '');
      if (kind) change.classList.add(kind);
    }
    const added = item.compare ? item.compare.addedAfter || item.compare.addedBefore : 0;
    const words = [];
    if (item.entry && item.entry.kind === 'added') {
      words.push(`${state.compare.name} card ${number(item.entry.other)}, ` + (item.entry.after ? `after record ${number(item.entry.after)}` : 'before record 1'));
    } else {
      span('state', stateWords(item.failed));
      words.push(...item.messages);
    }
    if (item.entry && item.entry.kind === 'changed') words.push(`${state.compare.name} card ${number(item.entry.other)} in its place`);
    if (added) {
      words.push(`${CHANGE.added.mark} ${counted(added, 'card')} of ${state.compare.name} added ${item.compare.addedAfter ? 'after' : 'before'} it`);
    }
    span('messages', words.join('  ·  '));
    // The whole of it on hover; the chosen record's under the list.
    div.title = words.join('\n');
    if (item.failed !== 0) div.classList.add('damaged');
    if (kind) div.classList.add('different', kind);
    if (item.n && item.n >= state.span[0] && item.n <= state.span[1]) div.classList.add('spanned');
  },
  select: (index) => {
    const item = records.items[index - records.first];
    if (!item) return;
    if (item.n) showRecord(item.n, true);
    else showAdded(item.entry);
  },
});

// What a comparison does with a card: its word (the row's class), its mark.
const CHANGE = {
  changed: { mark: '\u2260' },
  removed: { mark: '\u2212' },
  added: { mark: '+' },
};

function stateWords(failed) {
  if (failed === 0) return 'sound';
  if (failed & NO_CHARACTER) return `no character of ${state.code}`;
  const words = [];
  if (failed & MARKER) words.push('not column binary');
  if (failed & CHECKSUM) words.push('checksum');
  if (failed & SEQUENCE) words.push('out of sequence');
  return words.join(', ');
}

function recordsCount() {
  if (state.compare && $('different-only').checked) return state.compare.rows;
  if (!state.audit) return state.records;
  return $('damaged-only').checked ? state.audit.damaged : state.records;
}

// Shows record n on the card and in the Records view; with `link`, also
// the first listing line that takes codes from it.
async function showRecord(n, link) {
  if (n < 1 || n > state.records) return;
  try {
    await showRecordNow(n, link);
  } catch (e) {
    failed(e);
  }
}

async function showRecordNow(n, link) {
  const mine = opening;
  state.selectedRecord = n;
  if (link) state.span = [n, n];
  const m = await ask.record({ n });
  const other = state.compare ? await ask.partner({ n }) : null;
  // Another deck opened meanwhile: its own first card is on its way.
  if (mine !== opening) return;
  drawCard(n, m.record, other);
  drawOther(n, other, m.record.cols);
  showMessages(n, m.record.messages);
  // The record's row in the Records view.
  const filtered = state.compare && $('different-only').checked ? 'different' : $('damaged-only').checked ? 'damaged' : '';
  if (filtered) {
    const d = filtered === 'different' ? await ask.differentIndex({ n }) : await ask.damagedIndex({ n });
    records.selected = -1;
    records.update(true);
    if (mine !== opening) return;
    if (d[filtered]) records.select(d.index, false);
    else if (d.index < recordsCount()) records.scrollToRow(d.index);
  } else {
    records.select(n - 1, false);
  }
  if (link) {
    const l = await ask.lineOfRecord({ n });
    if (mine !== opening) return;
    if (l.line >= 0) listing.select(l.line, false);
    else say(`Record ${n}: no listing line takes codes from it.`);
  }
  listing.draw();
}

// The chosen record's messages in full, under the list (its row shows as
// much of them as fits).
function showMessages(n, messages) {
  const line = $('record-messages');
  line.hidden = false;
  line.textContent = messages.length ? messages.join('\n') : `Record ${number(n)}: no message, ${stateWords(0)}.`;
}

// A card of the compared deck that the open one does not have: on its own.
async function showAdded(entry) {
  const mine = opening;
  let other;
  try {
    other = await ask.otherCard({ k: entry.other });
  } catch (e) {
    failed(e);
    return;
  }
  if (mine !== opening || !state.compare) return;
  const name = state.compare.name;
  const where = entry.after ? `after record ${number(entry.after)}` : 'before record 1';
  $('card').replaceChildren(cardPicture(`${name} card ${other.n}`, { cols: other.cols, chars: [], failed: 0, messages: [] }, null, true));
  $('card-summary').textContent = `${name}, card ${number(other.n)}: added ${where} of ${state.name}, which has no card in its place.`;
  $('card-text').textContent = '';
  $('other-summary').hidden = true;
  $('card-other').replaceChildren();
  const line = $('record-messages');
  line.hidden = false;
  line.textContent = `${CHANGE.added.mark} ${name} card ${number(other.n)}, added ${where}.`;
}

// ---------------------------------------------------------------- card

// Rows from the top: 12, 11, 0, 1..9; row r shows bit 11 - r.
const ROWS = ['12', '11', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'];

function el(name, attrs, text) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = text;
  return e;
}

// The card of record n (r: the record as the worker gives it). With
// `other` (the compared deck's card aligned with it, {n, cols}), the holes
// only one of the two has are marked: this card's in blue, the other's as
// blue outlines where this card has none.
function drawCard(n, r, other) {
  $('card').replaceChildren(cardPicture(`Record ${n}`, r, other && other.n ? other.cols : null));
  $('card-summary').textContent = cardSummary(n, r);
  $('card-text').textContent = r.text;
}

// The compared deck's card beside it, marked against record n's columns.
function drawOther(n, other, cols) {
  const summary = $('other-summary');
  summary.hidden = !other;
  if (!other) {
    $('card-other').replaceChildren();
    return;
  }
  if (!other.n) {
    summary.textContent = `${state.compare.name} has no card in place of record ${n}: the comparison removes it.`;
    $('card-other').replaceChildren();
    return;
  }
  const differing = other.cols.reduce((sum, v, k) => sum + popcount(v ^ (cols[k] || 0)), 0);
  summary.textContent =
    `${state.compare.name}, card ${number(other.n)}, in place of record ${number(n)}: ` +
    (differing ? `${counted(differing, 'hole differs', 'holes differ')}, marked in blue.` : 'the same holes.');
  const r = { cols: other.cols, chars: [], failed: 0, text: '', messages: [] };
  $('card-other').replaceChildren(cardPicture(`${state.compare.name} card ${other.n}`, r, cols, true));
}

function cardPicture(name, r, against, plain) {
  const colW = 10;
  const rowH = 20;
  const cards = r.chars.length > 0;
  const left = 28;
  const top = cards ? 44 : 30;
  const width = left + COLUMNS * colW + 12;
  const height = top + 12 * rowH + 34;
  const titleId = plain ? 'card-other-svg-title' : 'card-svg-title';
  const svg = el('svg', {
    viewBox: `0 0 ${width} ${height}`,
    role: 'img',
    'aria-labelledby': titleId,
    class: 'card',
  });
  const holes = r.cols.reduce((sum, v) => sum + popcount(v), 0);
  svg.append(el('title', { id: titleId }, `${name} as a punched card: ${counted(holes, 'hole')}`));
  svg.append(el('rect', { x: 1, y: 1, width: width - 2, height: height - 2, rx: 8, class: 'stock' }));
  const band = (k, cls) =>
    svg.append(el('rect', { x: left + k * colW, y: top - 4, width: colW, height: 12 * rowH + 4, class: cls }));
  if (!cards && !plain) {
    band(0, 'band control' + (r.failed & (MARKER | SEQUENCE) ? ' failed' : ''));
    band(1, 'band checksum' + (r.failed & CHECKSUM ? ' failed' : ''));
  }
  ROWS.forEach((label, row) =>
    svg.append(el('text', { x: left - 6, y: top + row * rowH + 13, class: 'row-label' }, label))
  );
  for (const k of [1, 10, 20, 30, 40, 50, 60, 70, COLUMNS]) {
    svg.append(el('text', { x: left + (k - 1) * colW + colW / 2, y: top + 12 * rowH + 14, class: 'col-label' }, String(k)));
  }
  for (let k = 0; k < COLUMNS; k++) {
    const v = r.cols[k];
    const theirs = against ? against[k] || 0 : v;
    for (let row = 0; row < 12; row++) {
      const bit = 1 << (11 - row);
      const at = { x: left + k * colW + 2, y: top + row * rowH + 3, width: colW - 4, height: rowH - 6, 'data-column': k + 1, 'data-row': ROWS[row] };
      if (v & bit) svg.append(el('rect', { ...at, class: theirs & bit ? 'hole' : 'hole only' }));
      else if (theirs & bit) svg.append(el('rect', { ...at, class: 'absent' }));
    }
  }
  if (plain) return svg;
  // A Hollerith card: each column's character printed along the top edge,
  // as an interpreting keypunch prints it; a column that is no character
  // is marked.
  if (cards) {
    r.chars.forEach((ch, k) => {
      const bad = ch === '\uFFFD';
      if (bad) svg.append(el('rect', { x: left + k * colW, y: top - 4, width: colW, height: 12 * rowH + 4, class: 'band failed' }));
      svg.append(el('text', { x: left + k * colW + colW / 2, y: 14, class: bad ? 'printed failed' : 'printed', 'data-column': k + 1 }, ch));
    });
  }
  // What failed, on the card: the marker holes that are missing, the
  // sequence rows of column 1, and a line of words at the top.
  const failures = [];
  if (r.failed & MARKER) {
    for (const row of [1, 2]) {
      if (!((r.cols[0] >> (11 - row)) & 1)) {
        svg.append(el('rect', { x: left + 1, y: top + row * rowH + 2, width: colW - 2, height: rowH - 4, class: 'missing' }));
      }
    }
    failures.push('column 1: marker holes 11 and 0 not both punched');
  }
  if (r.failed & CHECKSUM) failures.push('column 2: the checksum does not check');
  if (r.failed & NO_CHARACTER) {
    failures.push(`${counted(r.messages.length, 'column that is', 'columns that are')} no character of ${state.code}`);
  }
  if (r.failed & SEQUENCE) {
    svg.append(el('rect', { x: left, y: top + 4 * rowH, width: colW, height: 8 * rowH, class: 'sequence-failed' }));
    failures.push(`sequence: expected ${r.expected}, found ${r.found}`);
  }
  svg.append(
    el('text', { x: left, y: cards ? 34 : 20, class: failures.length ? 'verdict failed' : 'verdict' }, failures.length ? failures.join(' · ') : `${name.toLowerCase()}: sound`)
  );
  return svg;
}

function cardSummary(n, r) {
  const holes = r.cols.reduce((sum, v) => sum + popcount(v), 0);
  return r.chars.length > 0
    ? `Record ${n}: a Hollerith card in the ${state.code} code, ${stateWords(r.failed)}; ${counted(holes, 'hole')}. ` +
        'Its characters are printed along the top edge.'
    : `Record ${n}: ${stateWords(r.failed)}; ${counted(holes, 'hole')}. Column 1 is the control column (marker, checksum bit, ` +
        `sequence ${r.found}); column 2 the checksum.`;
}

function popcount(v) {
  let c = 0;
  for (; v; v &= v - 1) c++;
  return c;
}

// ---------------------------------------------------------------- overview strip

let buckets = [];
function drawStrip() {
  const canvas = $('strip');
  const width = canvas.clientWidth || 300;
  if (canvas.width !== width) canvas.width = width;
  const g = canvas.getContext('2d');
  g.fillStyle = '#dfe8df';
  g.fillRect(0, 0, width, canvas.height);
  // Damage over the whole height; with a deck compared, over the upper
  // half, and below it a lane for each kind of the comparison's rows
  // (changed, removed, added, from the top), as the legend under the strip
  // says.
  const mark = (counts, colour, y, h) => {
    g.fillStyle = colour;
    const w = width / counts.length;
    counts.forEach((count, k) => {
      if (count > 0) g.fillRect(Math.floor(k * w), y, Math.max(1, Math.ceil(w)), h);
    });
  };
  const h = canvas.height;
  const lanes = ['changed', 'removed', 'added'];
  const lane = Math.floor(h / 2 / lanes.length);
  if (buckets.length) mark(buckets, STRIP.damaged, 0, state.compare ? h - lanes.length * lane : h);
  if (state.compare) {
    lanes.forEach((kind, k) => {
      g.fillStyle = '#ffffff';
      g.fillRect(0, h - (lanes.length - k) * lane, width, lane);
      mark(state.compare.buckets[kind], STRIP[kind], h - (lanes.length - k) * lane, lane);
    });
  }
}
// The strip's colours, the same as the legend's and the rows' marks (deckview.css).
const STRIP = { damaged: '#c0392b', changed: '#1f5fbf', removed: '#a0460f', added: '#2e7d32' };
$('strip').addEventListener('click', (e) => {
  if (!state.records) return;
  const rect = $('strip').getBoundingClientRect();
  const n = 1 + Math.floor(((e.clientX - rect.left) / rect.width) * state.records);
  showRecord(Math.min(Math.max(n, 1), state.records), true);
});
new ResizeObserver(drawStrip).observe($('strip'));

// ---------------------------------------------------------------- opening

function options() {
  const rec1 = Math.max(1, Math.floor(Number($('rec1').value) || 1));
  const col1 = Math.min(157, Math.max(1, Math.floor(Number($('col1').value) || 1)));
  return { rec1, col1, keep: $('keep').checked, unpacked: $('unpack').checked, code: $('code').value };
}

let opening = 0; // bumped by every open: the answer to an older one is dropped
async function openFile(file) {
  if (!file) return;
  const mine = ++opening;
  state.file = file;
  state.name = file.name;
  state.open = false;
  state.audit = null;
  state.list = null;
  state.selectedRecord = 0;
  state.span = [0, 0];
  buckets = [];
  notice('');
  endComparison();
  say(`Opening ${file.name}…`);
  $('progress').value = 0;
  $('views').hidden = true;
  $('card').replaceChildren();
  $('card-text').textContent = '';
  $('card-summary').textContent = 'Choose a record or a listing line.';
  $('record-messages').hidden = true;
  listing.selected = -1;
  records.selected = -1;
  listing.setCount(0);
  records.setCount(0);
  const o = options();
  listingUnpacked = o.unpacked;
  let m;
  try {
    m = await ask.open({ file, ...o, layout: $('layout').value });
  } catch (e) {
    if (mine !== opening) return;
    if (e.notDeck) notDeck(e.message);
    else notDeck('The page could not open it: ' + e.message);
    return;
  }
  if (mine === opening) opened(m);
}

// The chooser and the options that mean nothing for Hollerith cards (-c, -u, -k).
function showCode(code) {
  state.code = code;
  $('code').value = code;
  for (const id of ['col1', 'unpack', 'keep']) $(id).disabled = Boolean(code);
  listingUnpacked = !code && $('unpack').checked;
}

// What the page says of the layouts a file fits and of the cards converted
// from one of another layout (the programs' --format reads it the same
// way): a sentence each.
// Each is {text, kind}.
function layoutNotes(name, m) {
  const notes = [];
  const info = (text) => notes.push({ text, kind: 'info' });
  const warn = (text) => notes.push({ text, kind: 'warning' });
  if (m.fits && m.fits.length > 1) info(`${name} fits the layouts ${m.fits.join(', ')}: it is read as ${m.layout}.`);
  const c = m.converted;
  if (!c) return notes;
  if (c.status === 1) warn(`${name}: ${c.why}: the cards from there on are left out.`);
  const damage = (columns, what, record, column) =>
    `${counted(columns, 'column')} ${what}, the first in record ${number(record)}, column ${column}; ` +
    `${columns === 1 ? 'it is' : 'they are'} read as ${columns === 1 ? 'its bytes stand' : 'their bytes stand'}.`;
  if (c.parityColumns) warn(damage(c.parityColumns, c.parityColumns === 1 ? 'fails the parity check' : 'fail the parity check', c.parityRecord, c.parityColumn));
  if (c.markColumns) warn(damage(c.markColumns, c.markColumns === 1 ? 'has a card mark out of place' : 'have a card mark out of place', c.markRecord, c.markColumn));
  return notes;
}

// What the page says of a card file of another layout once its cards are known.
function cardFileNotes(m) {
  const n = m.converted.cards;
  return [
    { text: `${state.name} is a card file in the ${state.layout} layout: its ${counted(n, 'card')} ${n === 1 ? 'is' : 'are'} shown as ${state.cardsAs}.`, kind: 'info' },
    ...layoutNotes(state.name, m),
  ];
}

function opened(m) {
  state.records = m.records;
  state.tail = m.tail;
  state.layout = m.layout;
  state.open = true;
  showCode(m.code);
  $('views').hidden = false;
  $('save-listing').disabled = false;
  $('save-audit').disabled = false;
  $('save-layout').disabled = false;
  $('save-cards').disabled = false;
  $('compare').disabled = false;
  const parts = [];
  state.cardsTold = false;
  if (m.layout !== 'bin') {
    state.cardsAs = m.cards ? `Hollerith cards, each column a character of the ${m.code} code` : 'a column-binary deck';
    // A card file is read as it comes: its count is told once the read has found every card.
    if (m.converted && m.converted.done) {
      parts.push(...cardFileNotes(m));
      state.cardsTold = true;
    } else {
      parts.push({ text: `${state.name} is a card file in the ${m.layout} layout: its cards are shown as ${state.cardsAs}.`, kind: 'info' });
      if (m.fits && m.fits.length > 1) parts.push(...layoutNotes(state.name, { fits: m.fits, layout: m.layout }));
    }
  } else if (m.cards) {
    parts.push({
      text:
        `${state.name} holds ${counted(m.records, 'whole record that is', 'whole records that are')} not column binary: ` +
        `it is shown as a deck of Hollerith cards, each column a character of the ${m.code} code. Choose another code ` +
        'beside the listing options.',
      kind: 'info',
    });
  }
  if (m.tail) {
    parts.push({
      text:
        `${state.name} holds ${counted(m.records, 'record')} and then ` +
        `${counted(m.tail, 'byte that does', 'bytes that do')} not make a whole record: a deck is a run of whole ` +
        `${Protocol.deck.recordBytes}-byte records. ${m.records === 1 ? 'The record is' : 'The records are'} shown; the piece is left out.`,
      kind: 'warning',
    });
  }
  if (parts.length) notices(parts);
  records.setCount(recordsCount());
  drawStrip();
  // The first card, until another is chosen.
  if (m.records > 0) showRecord(1, false);
}

// The deck is read again in another way (`code`, '' for column binary):
// everything shown comes anew from that read.
function codeChanged(code, reason, kind = 'warning') {
  showCode(code);
  notice(reason || '', kind);
  state.audit = null;
  state.list = null;
  buckets = [];
  listing.selected = -1;
  listing.count = -1;
  listing.setCount(0);
  records.selected = -1;
  records.count = -1;
  records.setCount(recordsCount());
  if (state.selectedRecord) showRecord(state.selectedRecord, false);
}

function notDeck(reason) {
  state.open = false;
  $('views').hidden = true;
  $('save-listing').disabled = true;
  $('save-audit').disabled = true;
  $('save-layout').disabled = true;
  $('save-cards').disabled = true;
  endComparison();
  $('compare').disabled = true;
  $('progress').value = 0;
  notice(`${state.name}: ${reason}`, 'error');
  say('No deck open.');
}

function progress(m) {
  if (!state.open) return;
  if (m.cards) {
    state.records = m.records;
    if (m.cards.done && !state.cardsTold) {
      state.cardsTold = true;
      notices(cardFileNotes({ converted: m.cards }));
    }
  }
  state.audit = m.audit;
  state.list = m.list;
  buckets = m.buckets;
  const auditPart = m.audit.done ? 1 : m.audit.records / Math.max(1, state.records);
  const listPart = m.list.done ? 1 : m.list.lastRecord / Math.max(1, state.records);
  $('progress').value = (auditPart + Math.min(1, listPart)) / 2;
  listing.setCount(m.list.lines);
  records.setCount(recordsCount());
  drawStrip();
  const parts = [`${state.name}: ${state.layout}, ${counted(state.records, 'record')}`];
  parts.push(
    m.audit.done
      ? `${number(m.audit.damaged)} damaged`
      : `checked ${number(m.audit.records)}, ${number(m.audit.damaged)} damaged so far`
  );
  parts.push(`${counted(m.list.lines, 'listing line')}${m.list.done ? '' : ' so far'}`);
  if (m.list.done) parts.push(listingEnd(m.list));
  say(parts.join(' · '));
  // What the index costs, for those who look (and the benchmark).
  $('status').title =
    `index: ${counted(m.list.indexBytes, 'byte')} for ${counted(m.list.lines, 'line')}` +
    (m.list.lines ? ` (${(m.list.indexBytes / m.list.lines).toFixed(3)} bytes a line)` : '') +
    `; decoder memory ${counted(m.memory, 'byte')}`;
  $('status').dataset.indexBytes = String(m.list.indexBytes);
  $('status').dataset.lines = String(m.list.lines);
  $('status').dataset.memory = String(m.memory);
  // The read's milliseconds: waiting for pieces, the engine on them, and of
  // that the checking and the indexing.
  for (const [name, ms] of Object.entries(m.times || {})) $('status').dataset[`${name}Ms`] = ms.toFixed(1);
}

function listingEnd(l) {
  switch (l.end) {
    case END.endMark:
      return state.code ? 'the listing reaches the last card' : 'the listing reaches the end mark';
    case END.damaged:
      return `the listing stops at damaged record ${number(l.endRecord)}`;
    case END.unreadable:
      if (state.code) return `record ${number(l.endRecord)} cannot be read: the file ends before it or inside it`;
      return `record ${number(l.endRecord)} cannot be read: the deck ends before its last image`;
    default:
      return 'the deck cannot be read';
  }
}

// A file chosen or dropped is identified afresh; a layout chosen reads the
// open file again in it.
function openNew(file) {
  $('layout').value = 'auto';
  openFile(file);
}
$('file').addEventListener('change', (e) => openNew(e.target.files[0]));
$('layout').addEventListener('change', () => openFile(state.file));
document.addEventListener('dragover', (e) => {
  e.preventDefault();
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  document.body.classList.remove('dropping');
  if (e.dataTransfer.files.length) openNew(e.dataTransfer.files[0]);
});

async function optionsChanged() {
  if (!state.open) return;
  const o = options();
  const newCode = o.code !== state.code;
  listingUnpacked = o.unpacked;
  let m;
  try {
    m = await ask.options(o);
  } catch (e) {
    failed(e);
    return;
  }
  if (newCode) {
    // A text file's cards are read again in the new code, and told again once known.
    if (state.layout === 'text') state.cardsTold = false;
    codeChanged(o.code, '', 'info');
  }
  listing.selected = -1;
  listing.count = -1;
  listing.setCount(m.list.lines);
}
for (const id of ['rec1', 'col1', 'keep', 'unpack', 'code']) $(id).addEventListener('change', optionsChanged);

// One filter at a time: damaged records, or cards that differ.
$('damaged-only').addEventListener('change', () => {
  if ($('damaged-only').checked) $('different-only').checked = false;
  filterChanged();
});
$('different-only').addEventListener('change', () => {
  if ($('different-only').checked) $('damaged-only').checked = false;
  filterChanged();
});
function filterChanged() {
  records.selected = -1;
  records.count = -1;
  records.setCount(recordsCount());
  if (state.selectedRecord) showRecord(state.selectedRecord, false);
}

$('goto-record').addEventListener('change', (e) => showRecord(Math.floor(Number(e.target.value)), true));
$('goto-line').addEventListener('change', (e) => {
  const line = Math.floor(Number(e.target.value)) - 1;
  if (line >= 0 && line < listing.count) {
    listing.select(line, true);
    $('listing').focus();
  }
});

// ---------------------------------------------------------------- search

async function find(back) {
  const query = $('search').value;
  if (!query || !state.list) return;
  let from = listing.selected < 0 ? (back ? listing.count - 1 : 0) : listing.selected + (back ? -1 : 1);
  say(`Searching for “${query}”…`);
  for (;;) {
    let m;
    try {
      m = await ask.search({ query, from, back, unpacked: listingUnpacked });
    } catch (e) {
      failed(e);
      return;
    }
    if (m.done) {
      if (m.found >= 0) {
        listing.select(m.found, true);
        say(`“${query}” found on line ${number(m.found + 1)}.`);
      } else {
        say(`“${query}” not found ${back ? 'before' : 'after'} this line.`);
      }
      return;
    }
    from = m.next;
    say(`Searching for “${query}”… line ${number(from + 1)}`);
  }
}
$('search-form').addEventListener('submit', (e) => {
  e.preventDefault();
  find(false);
});
$('find-previous').addEventListener('click', () => find(true));
document.addEventListener('keydown', (e) => {
  if (e.key === '/' && !e.target.closest('input, textarea, select')) {
    e.preventDefault();
    $('search').focus();
    $('search').select();
  }
});

// ---------------------------------------------------------------- comparing

// The open deck compared card by card with a second file, as deckdiff
// compares them.
async function compareWith(file) {
  if (!file || !state.open) return;
  const mine = opening;
  endComparison();
  say(`Comparing ${state.name} with ${file.name}…`);
  let m;
  try {
    m = await ask.compare({ file });
  } catch (e) {
    failed(e);
    return;
  }
  if (mine !== opening || !state.open) return;
  if (m.status === 2) {
    showNotice('compare-status', `Not compared: ${m.trouble}.`, 'error');
    say(`${state.name}: not compared.`);
    return;
  }
  state.compare = m;
  const k = m.kinds;
  const kinds = (n, word) => `${n ? number(n) : 'none'} ${word}`;
  const parts = [
    {
      text:
        m.status === 0
          ? `${state.name} and ${m.name} hold the same cards.`
          : `Compared with ${m.name}: ${counted(k.changed, 'card')} changed, ${kinds(k.removed, 'removed')}, ${kinds(k.added, 'added')}. ` +
            `${counted(m.different, 'card')} of ${state.name} ${m.different === 1 ? 'is' : 'are'} not in it, ` +
            `and ${counted(m.onlyOther, 'card')} of ${m.name} ${m.onlyOther === 1 ? 'is' : 'are'} not in ${state.name}.`,
      kind: 'info',
    },
  ];
  if (m.layout !== 'bin') parts.push({ text: `${m.name} is read as a card file in the ${m.layout} layout.`, kind: 'info' });
  parts.push(...layoutNotes(m.name, m));
  showNotice('compare-status', parts.map((p) => p.text).join(' '), parts.reduce((g, p) => graver(g, p.kind), 'info'));
  showLegend(m);
  say(`${state.name} compared with ${m.name}.`);
  $('different-only').disabled = false;
  $('save-compare').disabled = false;
  records.update(true);
  drawStrip();
  if (state.selectedRecord) showRecord(state.selectedRecord, false);
}

function endComparison() {
  const was = state.compare;
  state.compare = null;
  showNotice('compare-status', '');
  showLegend(null);
  $('different-only').checked = false;
  $('different-only').disabled = true;
  $('save-compare').disabled = true;
  $('other-summary').hidden = true;
  $('card-other').replaceChildren();
  if (was) {
    ask.uncompare().catch(() => {});
    filterChanged();
    drawStrip();
  }
}
// The strip's legend: what its colours and lanes are, each with its word
// and count.
function showLegend(m) {
  const legend = $('strip-legend');
  legend.hidden = !m || m.status !== 1;
  if (legend.hidden) return;
  const item = (kind, text) => {
    const e = document.createElement('span');
    e.className = `key ${kind}`;
    e.textContent = text;
    return e;
  };
  legend.replaceChildren(
    item('damaged', 'damaged'),
    ...['changed', 'removed', 'added'].map((kind) => item(kind, `${CHANGE[kind].mark} ${number(m.kinds[kind])} ${kind}`))
  );
}

$('compare').addEventListener('change', (e) => {
  compareWith(e.target.files[0]);
  e.target.value = '';
});

// ---------------------------------------------------------------- saving

async function save(what) {
  const o = options();
  say(what === 'listing' ? 'Writing the listing…' : 'Writing the audit…');
  let m;
  try {
    m = await ask.save({ what, unpacked: o.unpacked && !state.code });
  } catch (e) {
    failed(e);
    return;
  }
  download(m.blob, state.name.replace(/\.[^.]*$/, '') + (what === 'listing' ? '.listing.txt' : '.audit.txt'));
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
  say(`Saved ${a.download} (${counted(blob.size, 'byte')}).`);
}

// deckdiff's output for the two decks: with --hollerith=CODE when the
// Cards chooser shows a code.
async function saveComparison() {
  if (!state.compare) return;
  say('Writing the comparison…');
  let m;
  try {
    m = await ask.saveCompare({ code: state.code, names: [state.name, state.compare.name] });
  } catch (e) {
    failed(e);
    return;
  }
  const stem = (name) => name.replace(/\.[^.]*$/, '');
  download(m.blob, `${stem(state.name)}-${stem(state.compare.name)}.diff`);
}
// "Save cards as…": the deck's cards, or those the filter shows, in the
// layout chosen, as deckconvert -t LAYOUT writes them; nothing when a card
// cannot be converted, with deckconvert's reason.
async function saveCards() {
  const layout = $('save-layout').value;
  const different = state.compare && $('different-only').checked;
  const damaged = !different && $('damaged-only').checked;
  const which = different ? Protocol.savedCards.changed : damaged ? Protocol.savedCards.damaged : Protocol.savedCards.all;
  say(`Writing the cards as ${layout}…`);
  let m;
  try {
    m = await ask.saveCards({ layout, which, name: state.name });
  } catch (e) {
    failed(e);
    return;
  }
  if (m.status !== 0) {
    say(`Nothing saved: ${m.trouble}`);
    return;
  }
  const part = different ? '-different' : damaged ? '-damaged' : '';
  download(m.blob, `${state.name.replace(/\.[^.]*$/, '')}${part}.${layout}`);
}
$('save-cards').addEventListener('click', saveCards);
$('save-compare').addEventListener('click', saveComparison);
$('save-listing').addEventListener('click', () => save('listing'));
$('save-audit').addEventListener('click', () => save('audit'));

// ---------------------------------------------------------------- starting

// The decoder starts in the worker while the page is read; until it is
// ready (body's data-decoder), a deck chosen waits for it. A file chosen
// before this script ran (a quick hand, or a browser that keeps the field
// across a reload) is opened now: its change came before anyone listened.
document.body.dataset.decoder = 'starting';
ask.ready().then(
  (m) => {
    // The layouts cards are saved in: the library's own list.
    for (const layout of m.writes) {
      const option = document.createElement('option');
      option.value = layout;
      option.textContent = layout;
      $('save-layout').append(option);
    }
    document.body.dataset.decoder = 'ready';
    if (!state.file) say('No deck open.');
  },
  () => {
    document.body.dataset.decoder = 'failed';
  }
);
if (!state.file && $('file').files.length) openNew($('file').files[0]);
if (!state.file) say('Starting the decoder…');
