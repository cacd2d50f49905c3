// The panel's page: one push channel (/events) brings console bytes, LED and
// button events, state and documents; buttons and the input line post back.
'use strict';

const $ = (id) => document.getElementById(id);
const SVG = 'http://www.w3.org/2000/svg';
const SCROLLBACK = 10000;  // console lines kept
const LOG_KEPT = 10000;    // LED changes kept for inspection
const HEAP_KEPT = 240;     // heap samples in the history line

// What the page has seen, also for whoever inspects it (tests, a console).
const panel = {
  ledLog: [],      // [kernel ms, board index, "D5" | "D6" | "D7", level]
  presses: [],     // [kernel ms, "SW2" | "SW3"]
  heapLog: [],     // [kernel ms, peak bytes in use since the last sample]
  announces: 0,
  plot: null,      // {hz: [], dbm: [], left: n}
  missed: 0,       // console bytes that never reached this page
  eventsMissed: 0,
  state: null,
};
window.skarvelPanel = panel;

function bytesOf(b64) {
  const s = atob(b64);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}
const textOf = (b64) => new TextDecoder().decode(bytesOf(b64));

// --- The terminal: line feed goes down, carriage return to column 0, tabs
// to the next multiple of 8, backspace one left, as on a raw serial line.
class Terminal {
  constructor(el) {
    this.el = el;
    this.lines = [''];
    this.first = 0;      // number of lines dropped from the top
    this.row = 0;        // absolute line number of the cursor
    this.col = 0;
    this.dirty = new Set();
    this.rendered = 0;   // absolute line number past the last div
    this.decoder = new TextDecoder('utf-8');
  }
  write(bytes) {
    const text = this.decoder.decode(bytes, {stream: true});
    // Runs of printable text go in at once; control bytes one by one.
    const control = /[\x00-\x1f\x7f]/g;
    let at = 0;
    for (let m; (m = control.exec(text)) !== null; at = m.index + 1) {
      if (m.index > at) this.print(text.slice(at, m.index));
      this.control(text[m.index]);
    }
    if (at < text.length) this.print(text.slice(at));
    this.render();
  }
  control(ch) {
    switch (ch) {
      case '\n':
        this.row++;
        while (this.row - this.first >= this.lines.length) this.lines.push('');
        break;
      case '\r': this.col = 0; break;
      case '\t': this.col = (Math.floor(this.col / 8) + 1) * 8; break;
      case '\b': if (this.col > 0) this.col--; break;
      case '\x07': this.bell(); break;
    }
  }
  print(run) {
    const i = this.row - this.first;
    let line = this.lines[i];
    if (line.length < this.col) line += ' '.repeat(this.col - line.length);
    this.lines[i] = line.slice(0, this.col) + run + line.slice(this.col + run.length);
    this.col += run.length;
    this.dirty.add(this.row);
  }
  bell() {
    this.el.classList.add('bell');
    setTimeout(() => this.el.classList.remove('bell'), 150);
  }
  render() {
    const el = this.el;
    const follow = el.scrollHeight - el.scrollTop - el.clientHeight < 30;
    const last = this.first + this.lines.length;
    const add = document.createDocumentFragment();
    for (let r = this.rendered; r < last; r++) {
      const div = document.createElement('div');
      div.textContent = this.lines[r - this.first];
      add.appendChild(div);
      this.dirty.delete(r);
    }
    this.rendered = last;
    el.appendChild(add);
    const firstDiv = last - el.childElementCount;
    for (const r of this.dirty) {
      if (r >= firstDiv && r >= this.first) el.children[r - firstDiv].textContent = this.lines[r - this.first];
    }
    this.dirty.clear();
    const drop = this.lines.length - SCROLLBACK;
    if (drop > 0) {
      this.lines.splice(0, drop);
      this.first += drop;
    }
    while (el.childElementCount > this.lines.length) el.firstChild.remove();
    if (follow) el.scrollTop = el.scrollHeight;
  }
  text() { return this.lines.join('\n'); }
}
const term = new Terminal($('term'));
panel.consoleText = () => term.text();

// --- Board ----------------------------------------------------------------
function showLed(name, level) {
  const el = $('led-' + name);
  if (el) el.classList.toggle('on', !!level);
}

function press(name) {
  const el = $(name.toLowerCase());
  el.classList.add('pressed');
  setTimeout(() => el.classList.remove('pressed'), 150);
  fetch('/press/' + name.toLowerCase(), {method: 'POST'}).catch(() => {});
}
for (const name of ['SW2', 'SW3']) {
  const el = $(name.toLowerCase());
  el.addEventListener('click', () => press(name));
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); press(name); }
  });
}

$('console-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const input = $('console-input');
  const body = input.value + '\r';
  input.value = '';
  fetch('/console', {method: 'POST', body}).catch(() => {});
});

// --- State ----------------------------------------------------------------
function yesNo(el, yes, on, off) {
  el.textContent = yes ? on : off;
  el.className = yes ? 'yes' : 'no';
}

function showHeap(t, heap) {
  const size = heap.size || 1;
  const fill = $('heap-fill');
  fill.style.width = (100 * Math.min(heap.peak, size) / size) + '%';
  fill.classList.toggle('high', heap.peak > 0.85 * size);
  $('heap-mark').style.left = (100 * Math.min(heap.high, size) / size) + '%';
  $('heap-gauge').setAttribute('aria-valuemax', String(size));
  $('heap-gauge').setAttribute('aria-valuenow', String(heap.peak));
  $('heap-text').textContent =
      `in use ${heap.peak} B, high-water ${heap.high} B, of ${size} B (${(100 * heap.peak / size).toFixed(1)} %)`;
  panel.heapLog.push([t, heap.peak]);
  if (panel.heapLog.length > HEAP_KEPT) panel.heapLog.shift();
  const n = panel.heapLog.length;
  $('heap-line').setAttribute('points', panel.heapLog
      .map(([, v], i) => `${(240 * i / Math.max(n - 1, 1)).toFixed(1)},${(30 - 30 * v / size).toFixed(1)}`).join(' '));
}

function showState(t, s) {
  panel.state = s;
  yesNo($('ap'), s.ap, 'joined', 'not joined');
  yesNo($('broker'), s.broker, 'connected', 'not connected');
  $('reopen').textContent = String(s.reopen);
  showHeap(t, s.heap);
  const mhz = s.synthMhz > 0 ? s.synthMhz.toFixed(3) + ' MHz' : 'no output';
  $('synth').textContent = mhz;
  $('synth-text').textContent = s.synthMhz > 0 ? `${mhz}, listening at ${s.listenMhz.toFixed(3)} MHz` : mhz;
  for (const name of ['D5', 'D6', 'D7']) showLed(name, s.leds[name]);
}

// --- Documents ----------------------------------------------------------------
function showAnnounce(doc, t) {
  panel.announces++;
  $('announce-count').textContent = `#${panel.announces}, at ${(t / 1000).toFixed(1)} s`;
  const body = $('announce').tBodies[0];
  body.replaceChildren();
  for (const [key, value] of Object.entries(doc.payload || {})) {
    const row = body.insertRow();
    row.insertCell().textContent = key;
    row.insertCell().textContent = typeof value === 'string' ? value : JSON.stringify(value);
  }
}

// Reading i was taken at fmin + i * step, the step as the panel sends it
// with the document. Readings of minus infinity (a zero at the detector) are
// left out.
function periodogram(doc, step) {
  const meta = doc.metadata;
  const items = String(doc.data).split(',');
  const hz = [], dbm = [], run = [];  // run: the reading before was left out
  let gap = true;
  items.forEach((item, i) => {
    const v = Number(item.trim());
    if (!Number.isFinite(v)) { gap = true; return; }
    hz.push(meta.fmin + i * step);
    dbm.push(v);
    run.push(gap);
    gap = false;
  });
  return {hz, dbm, run, count: items.length, left: items.length - hz.length, timestamp: doc.timestamp,
          first: meta.fmin, last: meta.fmin + (items.length - 1) * step};
}

// Round steps for an axis from lo to hi.
function ticks(lo, hi, want) {
  const raw = (hi - lo) / want;
  const mag = Math.pow(10, Math.floor(Math.log10(raw || 1)));
  const step = [1, 2, 5, 10].map((m) => m * mag).find((s) => s >= raw) || raw;
  const out = [];
  for (let v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) out.push(+v.toFixed(9));
  return out;
}

function el(name, attrs, text) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function showPlot(p) {
  panel.plot = p;
  const svg = $('plot');
  svg.replaceChildren();
  const first = p.first, last = p.last;
  $('plot-caption').textContent = `${p.count} readings, ${(first / 1e6).toFixed(3)} to ${(last / 1e6).toFixed(3)} MHz` +
      (p.left ? `, ${p.left} of -inf left out` : '') + `, ${p.timestamp}`;
  if (!p.hz.length) return;
  const W = 560, H = 260, L = 46, R = 10, T = 18, B = 28;
  const fx0 = first / 1e6, fx1 = Math.max(last / 1e6, fx0 + 1e-6);
  let y0 = Math.min(...p.dbm), y1 = Math.max(...p.dbm);
  if (y1 - y0 < 1) { y0 -= 0.5; y1 += 0.5; }
  const pad = (y1 - y0) * 0.05;
  y0 -= pad; y1 += pad;
  const x = (mhz) => L + (W - L - R) * (mhz - fx0) / (fx1 - fx0);
  const y = (v) => T + (H - T - B) * (y1 - v) / (y1 - y0);
  for (const v of ticks(y0, y1, 5)) {
    svg.appendChild(el('line', {class: 'grid', x1: L, x2: W - R, y1: y(v), y2: y(v)}));
    svg.appendChild(el('text', {class: 'tick', x: L - 4, y: y(v) + 4, 'text-anchor': 'end'}, String(v)));
  }
  for (const v of ticks(fx0, fx1, 6)) {
    svg.appendChild(el('line', {class: 'grid', x1: x(v), x2: x(v), y1: T, y2: H - B}));
    svg.appendChild(el('text', {class: 'tick', x: x(v), y: H - B + 14, 'text-anchor': 'middle'}, String(v)));
  }
  svg.appendChild(el('line', {class: 'axis', x1: L, x2: L, y1: T, y2: H - B}));
  svg.appendChild(el('line', {class: 'axis', x1: L, x2: W - R, y1: H - B, y2: H - B}));
  svg.appendChild(el('text', {class: 'tick', x: W - R, y: H - 2, 'text-anchor': 'end'}, 'MHz'));
  svg.appendChild(el('text', {class: 'tick', x: L - 4, y: 11, 'text-anchor': 'end'}, 'dBm'));
  // The line breaks where readings were left out; a lone reading is a dot.
  const d = p.hz.map((f, i) => `${p.run[i] ? 'M' : 'L'}${x(f / 1e6).toFixed(1)},${y(p.dbm[i]).toFixed(1)}`).join('');
  svg.appendChild(el('path', {class: 'curve', d}));
  p.hz.forEach((f, i) => {
    if (p.run[i] && p.run[i + 1] !== false) svg.appendChild(el('circle', {class: 'dot', cx: x(f / 1e6), cy: y(p.dbm[i]), r: 2.5}));
  });
}

// A periodogram comes with the Hz between its readings.
function showDocument(topicB64, payloadB64, step, t) {
  let doc;
  try { doc = JSON.parse(textOf(payloadB64)); } catch (e) { return; }
  if (!doc || typeof doc !== 'object') return;
  if (doc.message === 'ANNOUNCE') showAnnounce(doc, t);
  else if (step !== undefined) showPlot(periodogram(doc, step));
}

// --- The push channel ------------------------------------------------------------
function apply(u) {
  $('clock').textContent = `kernel time ${(u.t / 1000).toFixed(1)} s`;
  if (u.console) term.write(bytesOf(u.console));
  for (const [t, index, part, level, isPress] of u.events || []) {
    if (isPress) {
      panel.presses.push([t, part]);
    } else if (part) {
      panel.ledLog.push([t, index, part, level]);
      if (panel.ledLog.length > LOG_KEPT) panel.ledLog.shift();
      showLed(part, level);
    }
  }
  for (const [topic, payload, step] of u.documents || []) showDocument(topic, payload, step, u.t);
  if (u.state) showState(u.t, u.state);
  // Each connection counts afresh; the page adds up over its connections.
  panel.missed = missedBefore + u.missed;
  panel.eventsMissed = eventsMissedBefore + u.eventsMissed;
  const missed = $('missed');
  missed.hidden = !(panel.missed || panel.eventsMissed);
  missed.textContent = `missed ${panel.missed} console bytes` +
      (panel.eventsMissed ? `, ${panel.eventsMissed} board events` : '');
}
let missedBefore = 0, eventsMissedBefore = 0;

const link = $('link');
// The browser reconnects a channel that ended by itself, telling the last
// event it saw; one the panel refused (too many pages open) is opened
// afresh after a while, from the same place.
const REOPEN_MS = 5000;
let lastId = '';
function listen() {
  const events = new EventSource(lastId ? '/events?last=' + lastId : '/events');
  events.onopen = () => {
    missedBefore = panel.missed;
    eventsMissedBefore = panel.eventsMissed;
    link.textContent = 'live';
    link.className = 'pill on';
  };
  events.onerror = () => {
    link.textContent = 'reconnecting';
    link.className = 'pill off';
    if (events.readyState === EventSource.CLOSED) setTimeout(listen, REOPEN_MS);
  };
  events.onmessage = (m) => {
    lastId = m.lastEventId;
    apply(JSON.parse(m.data));
  };
}
listen();
