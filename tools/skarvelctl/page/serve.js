// The network's page: nodes from /nodes, documents from /events, jobs to /scan.
'use strict';

const ROWS = 240;        // waterfall rows kept per node
const LATENCIES = 200;   // document-to-row times kept for the median
const ROW_PX = 4;        // a waterfall row's height, so that the first rows show
const $ = (id) => document.getElementById(id);

const state = {
  nodes: [],             // as /nodes last said
  live: new Map(),       // mac -> {rows: [{at, fmin, fmax, levels}], peak, min, sum, count}
  chosen: null,
  latencies: [],
  missed: 0,
};

function median(xs) {
  if (!xs.length) return null;
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// --- Colours and scales ------------------------------------------------------

function colour(level, lo, hi) {
  if (level === null) return [0, 0, 0];
  const t = Math.max(0, Math.min(1, (level - lo) / (hi - lo || 1)));
  // dark blue, cyan, yellow, red
  const stops = [[0, 0, 64], [0, 160, 255], [255, 230, 0], [230, 20, 20]];
  const x = t * (stops.length - 1), i = Math.min(stops.length - 2, Math.floor(x)), f = x - i;
  return stops[i].map((v, k) => Math.round(v + (stops[i + 1][k] - v) * f));
}

function range(levels) {
  let lo = Infinity, hi = -Infinity;
  for (const v of levels) if (v !== null) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
  return lo === Infinity ? [-120, -20] : [lo, hi];
}

// --- Live documents ----------------------------------------------------------

function liveOf(mac) {
  let l = state.live.get(mac);
  if (!l) {
    l = { rows: [], peak: null, min: null, sum: null, count: 0 };
    state.live.set(mac, l);
  }
  return l;
}

function take(doc) {
  const l = liveOf(doc.node);
  const first = l.rows[0];
  // Holds start again when the job changes.
  if (first && (first.fmin !== doc.fmin || first.fmax !== doc.fmax || first.levels.length !== doc.levels.length)) {
    l.rows = []; l.peak = null;
  }
  l.rows.unshift(doc);
  if (l.rows.length > ROWS) l.rows.pop();
  if (!l.peak) {
    l.peak = doc.levels.slice(); l.min = doc.levels.slice(); l.sum = doc.levels.map((v) => v ?? 0); l.count = 1;
  } else {
    doc.levels.forEach((v, i) => {
      if (v === null) return;
      if (l.peak[i] === null || v > l.peak[i]) l.peak[i] = v;
      if (l.min[i] === null || v < l.min[i]) l.min[i] = v;
      l.sum[i] += v;
    });
    l.count++;
  }
  if (doc.node === state.chosen) { drawSpectrum(); addRow(doc); }
  if (!doc.retained) {
    state.latencies.push(Date.now() - doc.at);
    if (state.latencies.length > LATENCIES) state.latencies.shift();
    $('latency').textContent = median(state.latencies) + ' ms';
  }
}

function drawSpectrum() {
  const c = $('spectrum'), g = c.getContext('2d');
  g.fillStyle = '#000'; g.fillRect(0, 0, c.width, c.height);
  const l = state.live.get(state.chosen);
  if (!l || !l.rows.length) return;
  const avg = l.sum.map((v) => v / l.count);
  const [lo, hi] = range(l.peak.concat(l.min));
  const y = (v) => c.height - 4 - (v - lo) / (hi - lo || 1) * (c.height - 8);
  const line = (levels, style) => {
    g.strokeStyle = style; g.beginPath();
    levels.forEach((v, i) => {
      if (v === null) return;
      const x = i / Math.max(1, levels.length - 1) * c.width;
      i ? g.lineTo(x, y(v)) : g.moveTo(x, y(v));
    });
    g.stroke();
  };
  line(l.min, '#3a3'); line(avg, '#b8b'); line(l.peak, '#e33'); line(l.rows[0].levels, '#0af');
  c.dataset.range = lo + ',' + hi;
}

// The newest row at the top, the rest moved down one.
function addRow(doc) {
  const c = $('waterfall'), g = c.getContext('2d');
  g.drawImage(c, 0, 0, c.width, c.height - ROW_PX, 0, ROW_PX, c.width, c.height - ROW_PX);
  paintRow(g, c.width, 0, doc.levels, range(liveOf(doc.node).peak.concat(liveOf(doc.node).min)));
  c.dataset.rows = String(Number(c.dataset.rows || 0) + 1);
}

function paintRow(g, width, y, levels, [lo, hi]) {
  const img = g.createImageData(width, ROW_PX);
  for (let x = 0; x < width; x++) {
    const [r, gr, b] = colour(levels[Math.floor(x / width * levels.length)], lo, hi);
    for (let k = 0; k < ROW_PX; k++) img.data.set([r, gr, b, 255], (k * width + x) * 4);
  }
  g.putImageData(img, 0, y * ROW_PX);
}

function drawWaterfall(canvas, rows) {
  const g = canvas.getContext('2d');
  g.fillStyle = '#000'; g.fillRect(0, 0, canvas.width, canvas.height);
  if (!rows.length) return;
  const r = range(rows.flatMap((d) => d.levels));
  const fits = canvas.height / ROW_PX;
  rows.slice(0, fits).forEach((d, y) => paintRow(g, canvas.width, y, d.levels, r));
  canvas.dataset.rows = String(Math.min(rows.length, fits));
}

// Frequency and level under the pointer.
function readout(event, canvas, rowsOf) {
  const rows = rowsOf();
  if (!rows.length) return;
  const rect = canvas.getBoundingClientRect();
  const fx = (event.clientX - rect.left) / rect.width;
  const row = canvas.id === 'spectrum' ? 0 : Math.floor((event.clientY - rect.top) / rect.height * canvas.height / ROW_PX);
  const d = rows[Math.min(rows.length - 1, row)];
  const i = Math.min(d.levels.length - 1, Math.floor(fx * d.levels.length));
  const step = Math.floor((d.fmax - d.fmin + 1) / d.levels.length);
  const level = d.levels[i] === null ? '-inf' : d.levels[i].toFixed(1);
  $('readout').textContent = ((d.fmin + i * step) / 1e6).toFixed(3) + ' MHz, ' + level + ' dBm, ' +
    new Date(d.at).toISOString().slice(11, 19) + ' UTC';
}

// --- Nodes and map -------------------------------------------------------------

function choose(mac) {
  state.chosen = mac;
  const n = state.nodes.find((x) => x.mac === mac);
  $('selected').textContent = n ? (n.name || mac) + ' ' + mac : mac;
  $('scan-node').value = mac;
  drawSpectrum();
  drawWaterfall($('waterfall'), liveOf(mac).rows);
  showNodes();
}

function when(ms) { return ms ? new Date(ms).toISOString().slice(11, 19) + ' UTC' : '-'; }

function showNodes() {
  const body = document.querySelector('#nodes tbody');
  body.replaceChildren(...state.nodes.map((n) => {
    const tr = document.createElement('tr');
    tr.dataset.mac = n.mac;
    tr.dataset.state = n.state;
    if (n.mac === state.chosen) tr.className = 'chosen';
    const cells = [n.name, n.mac, n.state, when(n.heard), String(n.sweeps)];
    cells.forEach((text, i) => {
      const td = document.createElement('td');
      td.textContent = text;
      if (i === 2) td.className = n.state;
      if (i === 3 && n.retained) {
        const mark = document.createElement('span');
        mark.className = 'retained'; mark.textContent = 'retained';
        td.append(mark);
      }
      tr.append(td);
    });
    tr.addEventListener('click', () => choose(n.mac));
    return tr;
  }));
  const select = $('scan-node'), keep = select.value;
  select.replaceChildren(new Option('every node', 'all'), ...state.nodes.map((n) => new Option((n.name || '?') + ' ' + n.mac, n.mac)));
  select.value = state.nodes.some((n) => n.mac === keep) ? keep : 'all';
  drawMap();
}

function niceStep(km) {
  const p = Math.pow(10, Math.floor(Math.log10(km)));
  return [1, 2, 5, 10].map((m) => m * p).find((s) => s >= km);
}

// Positions on a plane: kilometres east and north of the nodes' middle.
function drawMap() {
  const svg = $('map'), W = 480, H = 320, M = 30, NS = 'http://www.w3.org/2000/svg';
  const placed = state.nodes.filter((n) => n.latitude !== '' && !isNaN(parseFloat(n.latitude)) && !isNaN(parseFloat(n.longitude)));
  const el = (name, attrs, text) => {
    const e = document.createElementNS(NS, name);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const parts = [];
  if (placed.length) {
    const lat = placed.map((n) => parseFloat(n.latitude)), lon = placed.map((n) => parseFloat(n.longitude));
    const lat0 = (Math.min(...lat) + Math.max(...lat)) / 2, lon0 = (Math.min(...lon) + Math.max(...lon)) / 2;
    const kx = 111.32 * Math.cos(lat0 * Math.PI / 180), ky = 110.57;
    const xs = lon.map((v) => (v - lon0) * kx), ys = lat.map((v) => (v - lat0) * ky);
    const span = Math.max(0.1, ...xs.map(Math.abs), ...ys.map(Math.abs)) * 2;
    const scale = Math.min(W - 2 * M, H - 2 * M) / span;  // pixels per km
    const step = niceStep(span / 5);
    for (let k = -Math.ceil(W / 2 / scale / step); k * step * scale <= W / 2; k++) {
      const x = W / 2 + k * step * scale, y = H / 2 + k * step * scale;
      parts.push(el('line', { class: 'grid', x1: x, y1: 0, x2: x, y2: H }));
      parts.push(el('line', { class: 'grid', x1: 0, y1: y, x2: W, y2: y }));
    }
    parts.push(el('line', { class: 'scale', x1: 10, y1: H - 10, x2: 10 + step * scale, y2: H - 10 }));
    parts.push(el('text', { x: 10, y: H - 14 }, step + ' km'));
    $('map-scale').textContent = 'grid ' + step + ' km; centre ' + lat0.toFixed(4) + ', ' + lon0.toFixed(4);
    placed.forEach((n, i) => {
      const cx = W / 2 + xs[i] * scale, cy = H / 2 - ys[i] * scale;
      const dot = el('circle', { class: 'node ' + n.state, cx, cy, r: n.mac === state.chosen ? 8 : 6, fill: n.state === 'up' ? '#2a2' : n.state === 'late' ? '#e90' : '#c22', 'data-mac': n.mac });
      dot.addEventListener('click', () => choose(n.mac));
      parts.push(dot, el('text', { x: cx + 9, y: cy + 4 }, n.name || n.mac));
    });
  }
  svg.replaceChildren(...parts);
}

async function pollNodes() {
  try {
    const r = await fetch('/nodes');
    const j = await r.json();
    state.nodes = j.nodes;
    $('history-form').hidden = !j.history;
    if (!state.chosen && state.nodes.length) choose(state.nodes[0].mac);
    else showNodes();
  } catch (e) {
    $('link').textContent = 'offline';
  }
}

// --- Actions ---------------------------------------------------------------------

async function post(path, body) {
  const r = await fetch(path, { method: 'POST', body: new URLSearchParams(body) });
  return r.ok ? '' : (await r.text()).trim();
}

async function sendScan(event) {
  event.preventDefault();
  const f = new FormData($('scan-form'));
  const why = await post('/scan', f);
  const every = Number(f.get('every'));
  $('scan-result').textContent = why || 'sent to ' + (f.get('node') === 'all' ? 'every node' : f.get('node')) +
    (every > 0 ? ', every ' + every + ' s' : ', once');
}

async function showHistory(event) {
  event.preventDefault();
  const since = Math.floor(new Date($('since').value + 'Z').getTime() / 1000);
  const until = Math.floor(new Date($('until').value + 'Z').getTime() / 1000);
  if (!state.chosen || isNaN(since) || isNaN(until)) { $('history-result').textContent = 'choose a node and a span'; return; }
  const r = await fetch('/history?' + new URLSearchParams({ node: state.chosen, since, until }));
  if (!r.ok) { $('history-result').textContent = (await r.text()).trim(); return; }
  const j = await r.json();
  const rows = j.sweeps.slice().reverse();
  state.history = rows;
  drawWaterfall($('history'), rows);
  $('history-result').textContent = j.sweeps.length + ' sweeps' + (j.more ? ' (the first ' + j.sweeps.length + ' only)' : '');
}

function utcInput(ms) { return new Date(ms).toISOString().slice(0, 19); }

function start() {
  const events = new EventSource('/events');
  events.onopen = () => { $('link').textContent = 'live'; $('link').className = 'live'; };
  events.onerror = () => { $('link').textContent = 'offline'; $('link').className = 'offline'; };
  events.onmessage = (e) => take(JSON.parse(e.data));
  events.addEventListener('missed', (e) => {
    state.missed += Number(e.data);
    $('missed').textContent = 'missed ' + state.missed + ' documents';
  });
  $('scan-form').addEventListener('submit', sendScan);
  $('scan-stop').addEventListener('click', async () => { $('scan-result').textContent = (await post('/stop', {})) || 'repeats stopped'; });
  $('set-time').addEventListener('click', async () => { $('time-result').textContent = (await post('/set-time', {})) || 'sent'; });
  $('history-form').addEventListener('submit', showHistory);
  $('since').value = utcInput(Date.now() - 3600e3);
  $('until').value = utcInput(Date.now() + 60e3);
  $('spectrum').addEventListener('mousemove', (e) => readout(e, $('spectrum'), () => liveOf(state.chosen).rows));
  $('waterfall').addEventListener('mousemove', (e) => readout(e, $('waterfall'), () => liveOf(state.chosen).rows));
  $('history').addEventListener('mousemove', (e) => readout(e, $('history'), () => state.history || []));
  pollNodes();
  setInterval(pollNodes, 500);
}

window.skarvelServe = {
  rows: (mac) => liveOf(mac).rows.length,
  latencyMedian: () => median(state.latencies),
  missed: () => state.missed,
  chosen: () => state.chosen,
};

start();
