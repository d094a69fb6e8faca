// The studio's page: the song's OrderList and the pattern grid, edited from the keyboard. Every
// edit goes to the server, which rewrites that cell in the song file and answers with the song
// as it now is.

import { layout, drawGrid, rowHeight, headerHeight } from './grid.js';
import { pianoKeys, noteName, setHexDigit } from './keys.js';

const state = {
  song: null,
  order: 0,
  cursor: { channel: 0, command: false, column: 0, row: 0, digit: 0 },
  octave: 4,
  playing: -1,
  layout: null,
  charWidth: 8,
  busy: Promise.resolve(),
};

const grid = document.getElementById('grid');
const canvas = document.getElementById('canvas');
const spacer = document.getElementById('spacer');
const ctx = canvas.getContext('2d');

function pattern() { return state.song.order.length ? state.song.order[state.order] : 0; }

function status(text) { document.getElementById('status').textContent = text; }

async function call(path, body) {
  const res = await fetch(path, body === undefined ? {} : {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  const answer = await res.json();
  if (!res.ok) throw new Error(answer.error || res.statusText);
  return answer;
}

function take(song) {
  state.song = song;
  state.layout = layout(song, state.charWidth);
  showOrders();
  resize();
}

// Edits go one after the other, each on the version the last one made.
function send(path, body) {
  state.busy = state.busy.then(async () => {
    try {
      take(await call(path, { ...body, version: state.song.version }));
      status('');
    } catch (e) {
      status(e.message);
    }
  });
  return state.busy;
}

function showOrders() {
  const nav = document.getElementById('orders');
  nav.replaceChildren(...state.song.order.map((p, i) => {
    const b = document.createElement('button');
    b.textContent = `${String(i).padStart(2, '0')}: ${p}`;
    b.className = i === state.order ? 'current' : '';
    b.addEventListener('click', () => { state.order = i; clampCursor(); showOrders(); draw(); });
    return b;
  }));
}

function rows() { return state.song.patterns[pattern()].rows; }

function clampCursor() {
  const c = state.cursor;
  c.row = Math.max(0, Math.min(rows() - 1, c.row));
}

function resize() {
  const ratio = window.devicePixelRatio || 1;
  const w = grid.clientWidth, h = grid.clientHeight;
  canvas.width = w * ratio;
  canvas.height = h * ratio;
  canvas.style.width = w + 'px';
  canvas.style.height = h + 'px';
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  spacer.style.height = (headerHeight + rows() * rowHeight) + 'px';
  spacer.style.width = state.layout.width + 'px';
  draw();
}

let frame = 0;
function draw() {
  if (frame) return;
  frame = requestAnimationFrame(() => {
    frame = 0;
    if (!state.song) return;
    drawGrid(ctx, {
      song: state.song, pattern: pattern(), cursor: state.cursor, playing: state.playing,
      scrollTop: grid.scrollTop, scrollLeft: grid.scrollLeft,
      width: grid.clientWidth, height: grid.clientHeight, layout: state.layout,
    });
    const c = state.cursor;
    document.getElementById('position').textContent =
      `order ${state.order} pattern ${pattern()} row ${c.row}`;
  });
}

function columnIndex() {
  const c = state.cursor;
  return state.layout.columns.findIndex((col) => col.channel === c.channel &&
    col.command === c.command && col.column === c.column);
}

function moveColumn(step) {
  const cols = state.layout.columns;
  const i = Math.max(0, Math.min(cols.length - 1, columnIndex() + step));
  Object.assign(state.cursor, { channel: cols[i].channel, command: cols[i].command,
    column: cols[i].column, digit: 0 });
}

function moveChannel(step) {
  const c = Math.max(0, Math.min(state.song.channels.length - 1, state.cursor.channel + step));
  Object.assign(state.cursor, { channel: c, command: false, column: 0, digit: 0 });
  if (state.song.channels[c].noteColumns === 0) state.cursor.command = true;
}

function cellNow() {
  const c = state.cursor;
  const channel = state.song.patterns[pattern()].channels[c.channel];
  return (c.command ? channel.commands : channel.notes)[c.column][c.row];
}

function setCell(value, advance = true) {
  const c = { ...state.cursor };
  const done = send('api/edit', { pattern: pattern(), channel: c.channel, command: c.command,
    column: c.column, row: c.row, value });
  if (advance) state.cursor.row = Math.min(rows() - 1, state.cursor.row + 1);
  return done;
}

function keepInView() {
  const top = state.cursor.row * rowHeight;
  const inner = grid.clientHeight - headerHeight;
  if (top < grid.scrollTop) grid.scrollTop = top;
  else if (top + rowHeight > grid.scrollTop + inner) grid.scrollTop = top + rowHeight - inner;
}

function onKey(e) {
  if (!state.song) return;
  const c = state.cursor;
  const bar = Math.max(1, state.song.rowsPerBeat) * 4;
  const ctrl = e.ctrlKey || e.metaKey;
  let handled = true;
  if (ctrl && e.code === 'KeyZ' && !e.shiftKey) send('api/undo', {});
  else if (ctrl && (e.code === 'KeyY' || (e.code === 'KeyZ' && e.shiftKey))) send('api/redo', {});
  else if (ctrl || e.altKey) handled = false;
  else if (e.key === 'ArrowUp') c.row = Math.max(0, c.row - 1);
  else if (e.key === 'ArrowDown') c.row = Math.min(rows() - 1, c.row + 1);
  else if (e.key === 'ArrowLeft') {
    if (c.command && c.digit > 0) c.digit--; else moveColumn(-1);
  } else if (e.key === 'ArrowRight') {
    if (c.command && c.digit < 3) c.digit++; else moveColumn(1);
  } else if (e.key === 'Tab') moveChannel(e.shiftKey ? -1 : 1);
  else if (e.key === 'PageUp') c.row = Math.max(0, c.row - bar);
  else if (e.key === 'PageDown') c.row = Math.min(rows() - 1, c.row + bar);
  else if (e.key === 'Home') c.row = 0;
  else if (e.key === 'End') c.row = rows() - 1;
  else if (e.key === 'Delete') setCell(c.command ? '.. ..' : '...');
  else if (e.code === 'BracketLeft') state.octave = Math.max(0, state.octave - 1);
  else if (e.code === 'BracketRight') state.octave = Math.min(9, state.octave + 1);
  else if (c.command) {
    const digit = /^[0-9a-fA-F]$/.test(e.key) ? parseInt(e.key, 16) : -1;
    if (digit < 0) handled = false;
    else {
      const value = setHexDigit(cellNow(), c.digit, digit);
      if (c.digit < 3) { c.digit++; setCell(value, false); } else { c.digit = 0; setCell(value); }
    }
  } else if (e.code === 'Digit1') setCell('off');
  else if (e.code === 'Backquote') setCell('cut');
  else if (e.code in pianoKeys) {
    const name = noteName(state.octave, pianoKeys[e.code]);
    if (name) setCell(name);
  } else handled = false;
  if (!handled) return;
  e.preventDefault();
  document.getElementById('octave').textContent = state.octave;
  keepInView();
  draw();
}

async function start() {
  const probe = ctx.measureText('0');
  state.charWidth = Math.ceil(probe.width) || 8;
  ctx.font = '13px monospace';
  state.charWidth = Math.ceil(ctx.measureText('0').width) || 8;
  take(await call('api/song'));
  grid.addEventListener('keydown', onKey);
  grid.addEventListener('scroll', draw);
  window.addEventListener('resize', resize);
  grid.focus();
}

// For the page's own tests and for the console: the state, and a promise that settles when
// every edit sent so far has been answered.
window.studio = { state, settled: () => state.busy };

start().catch((e) => status(e.message));
