// The receiver's page: loads what was heard from the api, then follows the event stream. It only
// reads; nothing here can change the receiver.
'use strict';

const state = { myCall: '', decodes: [], segments: new Map(), counts: {}, heard: {} };
const maxRows = 300;
const bandColours = ['#e8a33d', '#5fb0e8', '#7fd17f', '#d17fd1', '#e86a5f', '#d1d17f', '#7fd1c8', '#b0b0b0'];

function el(tag, attrs, text) {
  const e = document.createElementNS(tag === 'svg' || attrs?.svg ? 'http://www.w3.org/2000/svg' : 'http://www.w3.org/1999/xhtml', tag);
  for (const [k, v] of Object.entries(attrs || {})) if (k !== 'svg') e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function isCq(text) { return /^(CQ|QRZ)\b/.test(text); }
function namesMine(text) {
  return state.myCall !== '' && text.split(' ').some(w => w.replace(/[<>]/g, '') === state.myCall);
}

// A value that rounds to zero shows as 0.0, never -0.0.
function oneDecimal(x) {
  const text = x.toFixed(1);
  return text === '-0.0' ? '0.0' : text;
}

function decodeRow(d) {
  const tr = el('tr');
  if (namesMine(d.text)) tr.classList.add('mine');
  else if (isCq(d.text)) tr.classList.add('cq');
  const cells = [[d.utc.substring(11, 19), ''], [d.band, ''], [d.mode, ''], [String(Math.round(d.snr) + 0), 'num'],
                 [oneDecimal(d.dt), 'num'], [Math.round(d.rf).toString(), 'num'], [d.text, 'msg'],
                 [d.amends ? 'amended' : d.early ? 'early' : '', 'pass']];
  for (const [text, cls] of cells) tr.appendChild(el('td', cls ? { class: cls } : {}, text));
  return tr;
}

function drawDecodes() {
  const filter = document.getElementById('filter').value.trim().toUpperCase();
  const body = document.querySelector('#decodes tbody');
  body.replaceChildren();
  const shown = state.decodes.filter(d => filter === '' || d.text.includes(filter) || d.band.toUpperCase() === filter);
  for (const d of shown.slice(-maxRows).reverse()) body.appendChild(decodeRow(d));
}

function segmentBox(name) {
  let box = state.segments.get(name) || document.querySelector(`.segment[data-segment="${CSS.escape(name)}"]`);
  if (!box) {
    box = el('div', { class: 'segment', 'data-segment': name });
    box.appendChild(el('h3', {}, name));
    box.appendChild(el('img', { alt: 'waterfall of ' + name }));
    document.getElementById('waterfalls').appendChild(box);
  }
  state.segments.set(name, box);
  return box;
}

function showWaterfall(name, version) {
  if (version <= 0) return;
  segmentBox(name).querySelector('img').src = '/waterfall/' + encodeURIComponent(name) + '?v=' + version;
}

function drawCounts() {
  const svg = document.getElementById('counts');
  svg.replaceChildren();
  const hours = [...new Set(Object.values(state.counts).flatMap(h => Object.keys(h)))].sort().slice(-24);
  const bands = Object.keys(state.counts).sort();
  const width = 400, height = 220, left = 30, bottom = 30;
  svg.setAttribute('viewBox', `0 0 ${width} ${height}`);
  let most = 1;
  for (const h of hours) most = Math.max(most, bands.reduce((s, b) => s + (state.counts[b][h] || 0), 0));
  const step = hours.length ? (width - left) / hours.length : 0;
  hours.forEach((h, i) => {
    let y = height - bottom;
    bands.forEach((b, k) => {
      const n = state.counts[b][h] || 0;
      const barHeight = n / most * (height - bottom - 10);
      y -= barHeight;
      svg.appendChild(el('rect', { svg: 1, x: left + i * step + 1, y, width: Math.max(step - 2, 1), height: barHeight,
                                   fill: bandColours[k % bandColours.length] }));
    });
    if (i % Math.ceil(hours.length / 8) === 0)
      svg.appendChild(el('text', { svg: 1, x: left + i * step, y: height - bottom + 12, class: 'axis' }, h.substring(11) + 'h'));
  });
  svg.appendChild(el('text', { svg: 1, x: 0, y: 10, class: 'axis' }, String(most)));
  bands.forEach((b, k) => svg.appendChild(el('text', { svg: 1, x: left + k * 45, y: height - 4, class: 'bar-label',
                                                      fill: bandColours[k % bandColours.length] }, b)));
}

// Maidenhead fields are 20 x 10 degrees (A..R from 180 W and 90 S); squares 2 x 1 degrees.
function drawMap() {
  const svg = document.getElementById('grid');
  svg.replaceChildren();
  for (let lon = 0; lon < 18; ++lon)
    for (let lat = 0; lat < 18; ++lat) {
      const x = lon * 20, y = 180 - (lat + 1) * 10;
      svg.appendChild(el('rect', { svg: 1, x, y, width: 20, height: 10, class: 'field' }));
      svg.appendChild(el('text', { svg: 1, x: x + 1, y: y + 5, class: 'field-label' },
                         String.fromCharCode(65 + lon) + String.fromCharCode(65 + lat)));
    }
  let most = 1;
  for (const n of Object.values(state.heard)) most = Math.max(most, n);
  for (const [grid, n] of Object.entries(state.heard)) {
    const lon = (grid.charCodeAt(0) - 65) * 20 + Number(grid[2]) * 2;
    const lat = (grid.charCodeAt(1) - 65) * 10 + Number(grid[3]);
    const square = el('rect', { svg: 1, x: lon, y: 180 - lat - 1, width: 2, height: 1, class: 'square',
                                'fill-opacity': (0.35 + 0.65 * n / most).toFixed(2) });
    square.appendChild(el('title', { svg: 1 }, `${grid}: ${n}`));
    svg.appendChild(square);
  }
}

// A better measurement takes the place of the decode it amends; the others are new spots.
function amend(d) {
  if (!d.amends) return false;
  const old = state.decodes.findIndex(o => o.id === d.amends && o.utc === d.utc && o.segment === d.segment);
  if (old < 0) return false;
  state.decodes[old] = d;
  return true;
}

function addDecodes(list) {
  for (const d of list) {
    if (amend(d)) continue;
    state.decodes.push(d);
    const hour = d.utc.substring(0, 13);
    const band = d.band || '?';
    state.counts[band] = state.counts[band] || {};
    state.counts[band][hour] = (state.counts[band][hour] || 0) + 1;
    const grid = d.text.split(' ').find(w => /^[A-R]{2}[0-9]{2}$/.test(w) && w !== 'RR73');
    if (grid) state.heard[grid] = (state.heard[grid] || 0) + 1;
  }
  if (state.decodes.length > 2 * maxRows) state.decodes.splice(0, state.decodes.length - maxRows);
}

function showStatus(s) {
  const parts = [];
  if (s.receiver) parts.push(s.receiver);
  parts.push(`${s.segments} ${s.segments === 1 ? 'segment' : 'segments'}`, `${s.slots} slots`);
  if (s.late) parts.push(`${s.late} late`);
  if (s.lost) parts.push(`${s.lost} lost`);
  if (s.clock_offset !== undefined) parts.push(`clock ${s.clock_offset >= 0 ? '+' : ''}${s.clock_offset.toFixed(2)} s`);
  if (s.reporting) parts.push(`reporting ${s.reporting}`);
  document.getElementById('status').textContent = parts.join(' · ');
}

// The page comes with what the server held (the bodies of /api/decodes, /api/counts, /api/heard),
// so it is drawn whole before it has loaded; the event stream then keeps it current.
function load() {
  const { decodes, counts, heard, event } = JSON.parse(document.getElementById('initial').textContent);
  state.myCall = decodes.my_call;
  state.decodes = decodes.decodes;
  state.counts = counts;
  state.heard = heard;
  for (const name of decodes.segments) showWaterfall(name, 1);
  drawDecodes(); drawCounts(); drawMap();
  const events = new EventSource('/events?after=' + event);
  events.addEventListener('status', e => showStatus(JSON.parse(e.data)));
  events.addEventListener('decodes', e => {
    addDecodes(JSON.parse(e.data).decodes);
    drawDecodes(); drawCounts(); drawMap();
  });
  events.addEventListener('slot', e => {
    const slot = JSON.parse(e.data);
    segmentBox(slot.segment);
    showWaterfall(slot.segment, slot.waterfall);
    addDecodes(slot.decodes);
    drawDecodes(); drawCounts(); drawMap();
  });
}

document.getElementById('filter').addEventListener('input', drawDecodes);
load();
