// The qv001 editor: a host of the library through qvhost serve. The form
// comes from the library's own description of each texture; every edit goes
// to the server, is validated there, and the values validation kept come
// back. The preview re-renders after each change; when changes come faster
// than renders, only the newest is rendered.
'use strict';

const $ = (id) => document.getElementById(id);
const CHANNEL_MAX = 16383;
const PREVIEW_SIDE = 512;

const state = {
  session: null,
  catalog: null,
  texture: null, // the texture's catalog entry
  variant: 0,
  window: [0, 0, CHANNEL_MAX, CHANNEL_MAX],
  plane: 'xy',
  depth: 0,
  samples: 1,
  tiled: false,
};

// What the tests and the page wait for: edits on their way and renders done.
const activity = { edits: 0, renders: 0, rendering: false, renderPending: false, commands: 0, lastUrl: '' };
window.qvEditor = { state, activity };

function setStatus(text, isError) {
  const s = $('status');
  s.textContent = text;
  s.classList.toggle('error', !!isError);
}

async function api(method, path, fields) {
  const params = new URLSearchParams(fields || {});
  const options = { method };
  let url = path;
  if (method === 'GET') url += '?' + params.toString();
  else options.body = params;
  const response = await fetch(url, options);
  if (!response.ok) {
    let message = response.status + ' ' + response.statusText;
    try { message = (await response.json()).error || message; } catch (e) { /* not JSON */ }
    const error = new Error(message);
    error.status = response.status;
    throw error;
  }
  return response;
}

// ---- colours: the library's channel units and the picker's bytes --------

function unitsToByte(c) {
  const v = Math.min(Math.max(c, 0), CHANNEL_MAX);
  return Math.floor((v * 255 + (CHANNEL_MAX >> 1)) / CHANNEL_MAX);
}
function byteToUnits(b) { return Math.floor((b * CHANNEL_MAX + 127) / 255); }
function hexOf(rgb) {
  return '#' + rgb.map((c) => unitsToByte(c).toString(16).padStart(2, '0')).join('');
}
function unitsOfHex(hex) {
  return [1, 3, 5].map((i) => byteToUnits(parseInt(hex.substr(i, 2), 16)));
}

// ---- the view -------------------------------------------------------------

function previewSize() {
  const [u0, v0, u1, v1] = state.window;
  const w = u1 - u0 + 1, h = v1 - v0 + 1;
  if (w >= h) return [PREVIEW_SIDE, Math.max(16, Math.round(PREVIEW_SIDE * h / w))];
  return [Math.max(16, Math.round(PREVIEW_SIDE * w / h)), PREVIEW_SIDE];
}

function viewFields(size) {
  return {
    session: state.session,
    texture: state.texture.name,
    variant: state.variant,
    size: size,
    window: state.window.join(','),
    plane: state.plane,
    depth: state.depth,
    samples: state.samples,
  };
}

function showView() {
  ['u0', 'v0', 'u1', 'v1'].forEach((id, i) => { $(id).value = state.window[i]; });
  $('plane').value = state.plane;
  $('depth').value = state.depth;
  $('samples').value = String(state.samples);
  $('tiled').checked = state.tiled;
}

function setWindow(w) {
  const clamp = (x) => Math.min(Math.max(Math.round(x), -32768), 32767);
  let [u0, v0, u1, v1] = w.map(clamp);
  if (u1 < u0) [u0, u1] = [u1, u0];
  if (v1 < v0) [v0, v1] = [v1, v0];
  state.window = [u0, v0, u1, v1];
  showView();
  changed();
}

// ---- rendering: one request at a time, the newest state wins --------------

function requestRender() {
  if (!state.texture) return;
  if (activity.rendering) {
    activity.renderPending = true;
    return;
  }
  activity.rendering = true;
  activity.renderPending = false;
  const [w, h] = previewSize();
  const url = '/api/render?' + new URLSearchParams(viewFields(w + 'x' + h)).toString();
  const started = performance.now();
  api('GET', '/api/render', viewFields(w + 'x' + h))
    .then((r) => r.blob())
    .then((blob) => {
      const old = $('preview').src;
      const src = URL.createObjectURL(blob);
      $('preview').src = src;
      $('preview').width = w;
      $('preview').height = h;
      const tiles = $('tiles');
      tiles.style.backgroundImage = 'url(' + src + ')';
      tiles.style.width = w + 'px';
      tiles.style.height = h + 'px';
      tiles.style.backgroundSize = (w / 3) + 'px ' + (h / 3) + 'px';
      if (old.startsWith('blob:')) setTimeout(() => URL.revokeObjectURL(old), 1000);
      activity.lastUrl = url;
      $('info').textContent = state.texture.name + ' variant ' + state.variant + ': ' + w + '×' + h + ', ' +
        state.samples + '×' + state.samples + ' samples a pixel, ' + Math.round(performance.now() - started) + ' ms';
      return $('preview').decode().catch(() => {});
    })
    .catch((e) => setStatus(e.message, true))
    .finally(() => {
      activity.rendering = false;
      activity.renders += 1;
      if (activity.renderPending) requestRender();
    });
}

let commandsAsked = 0; // only the newest answer is shown

function updateDownloads() {
  if (!state.texture) return;
  const size = $('download-size').value.trim();
  const fields = viewFields(size);
  $('download').href = '/api/render?' + new URLSearchParams({ ...fields, download: '1' }).toString();
  const name = state.texture.name.toLowerCase() + '-' + state.variant;
  $('download').setAttribute('download', name + '.png');
  activity.commands += 1;
  const asked = ++commandsAsked;
  api('GET', '/api/command', fields)
    .then((r) => r.text())
    .then((text) => {
      if (asked !== commandsAsked) return;
      $('command').textContent = text.trim();
      const link = $('command-download');
      if (link.href.startsWith('blob:')) URL.revokeObjectURL(link.href);
      link.href = URL.createObjectURL(new Blob(['#!/bin/sh\n' + text], { type: 'text/plain' }));
      link.setAttribute('download', name + '.sh');
    })
    .catch((e) => { if (asked === commandsAsked) $('command').textContent = e.message; })
    .finally(() => { activity.commands -= 1; });
}

function changed() {
  requestRender();
  updateDownloads();
}

// ---- the form ---------------------------------------------------------------

const editQueue = []; // [label, value], sent one at a time; a newer value of a label replaces one not yet sent
let editing = false;

function queueEdit(label, value) {
  const waiting = editQueue.find((e) => e[0] === label);
  if (waiting) {
    waiting[1] = value;
  } else {
    editQueue.push([label, value]);
    activity.edits += 1;
  }
  sendEdits();
}

async function sendEdits() {
  if (editing) return;
  editing = true;
  while (editQueue.length) {
    const [label, value] = editQueue.shift();
    try {
      const r = await api('POST', '/api/edit', { session: state.session, texture: state.texture.name, label, value });
      showValues((await r.json()).parameters, label);
      setStatus('"' + label + '" = ' + value);
    } catch (e) {
      setStatus(e.message, true);
      await loadForm(); // the values that the server kept
    }
    changed();
    activity.edits -= 1;
  }
  editing = false;
}

function field(param) {
  const cell = document.createElement('td');
  const send = (v) => queueEdit(param.label, v);
  let input;
  switch (param.type) {
    case 'color': {
      const picker = document.createElement('input');
      picker.type = 'color';
      picker.className = 'picker';
      const units = document.createElement('input');
      units.type = 'text';
      units.className = 'units';
      units.title = 'red,green,blue in the library\'s units: 0 to 16383 is none to full';
      picker.addEventListener('input', () => {
        units.value = unitsOfHex(picker.value).join(',');
        send(units.value);
      });
      units.addEventListener('change', () => send(units.value));
      cell.append(picker, units);
      input = units;
      input.show = (v) => { units.value = v.join(','); picker.value = hexOf(v); };
      break;
    }
    case 'int':
      input = document.createElement('input');
      input.type = 'number';
      input.step = '1';
      input.min = '-32768';
      input.max = '32767';
      input.addEventListener('change', () => send(input.value));
      input.show = (v) => { input.value = String(v); };
      cell.append(input);
      break;
    case 'real':
      input = document.createElement('input');
      input.type = 'text';
      input.inputMode = 'decimal';
      input.addEventListener('change', () => send(input.value));
      input.show = (v) => { input.value = String(v); };
      cell.append(input);
      break;
    case 'flag':
      input = document.createElement('input');
      input.type = 'checkbox';
      input.addEventListener('change', () => send(input.checked ? '1' : '0'));
      input.show = (v) => { input.checked = !!v; };
      cell.append(input);
      break;
    case 'file': {
      input = document.createElement('select');
      const names = [''].concat(state.catalog.pictures);
      for (const name of names) {
        const option = document.createElement('option');
        option.value = name;
        option.textContent = name === '' ? '(no picture)' : name;
        input.append(option);
      }
      input.addEventListener('change', () => send(input.value));
      input.show = (v) => {
        if (![...input.options].some((o) => o.value === v)) {
          const option = document.createElement('option');
          option.value = v;
          option.textContent = v;
          input.append(option);
        }
        input.value = v;
      };
      cell.append(input);
      break;
    }
    default:
      input = document.createElement('span');
      input.show = (v) => { input.textContent = String(v); };
      cell.append(input);
  }
  input.classList.add('param');
  input.dataset.label = param.label;
  input.dataset.type = param.type;
  return [cell, input];
}

const inputs = new Map(); // label -> the field that shows its value

function buildForm(parameters) {
  const body = $('form').querySelector('tbody');
  body.textContent = '';
  inputs.clear();
  if (!parameters.length) {
    body.innerHTML = '<tr><td class="hint">This texture has no parameters.</td></tr>';
    return;
  }
  for (const p of parameters) {
    const row = document.createElement('tr');
    row.dataset.label = p.label;
    const label = document.createElement('td');
    label.className = 'label';
    label.textContent = p.label;
    const [cell, input] = field(p);
    row.append(label, cell);
    body.append(row);
    inputs.set(p.label, { row, input });
  }
  showValues(parameters);
}

// The values as the server holds them. A mark of a value that validation
// changed stays until that parameter is edited again (`edited`; all marks go
// without it).
function showValues(parameters, edited) {
  for (const p of parameters) {
    const entry = inputs.get(p.label);
    if (!entry) continue;
    entry.input.show(p.value);
    if (!p.changed && edited !== undefined && p.label !== edited) continue;
    entry.row.classList.toggle('changed', !!p.changed);
    let note = entry.row.querySelector('.note');
    if (p.changed) {
      if (!note) {
        note = document.createElement('span');
        note.className = 'note';
        entry.row.cells[1].append(note);
      }
      note.textContent = 'validation changed ' + p.sent + ' to ' + (Array.isArray(p.value) ? p.value.join(',') : p.value);
    } else if (note) {
      note.remove();
    }
  }
}

async function loadForm() {
  const r = await api('GET', '/api/form', { session: state.session, texture: state.texture.name });
  buildForm((await r.json()).parameters);
}

async function pickTexture(name) {
  state.texture = state.catalog.textures.find((t) => t.name === name);
  const variants = $('variant');
  variants.textContent = '';
  for (const v of state.texture.variants) {
    const option = document.createElement('option');
    option.value = String(v.variant);
    option.textContent = v.variant + ': ' + v.name;
    variants.append(option);
  }
  state.variant = 0;
  try {
    await loadForm();
  } catch (e) {
    setStatus(e.message, true);
    return;
  }
  changed();
}

// ---- zoom and pan by mouse ----------------------------------------------------

// The point of the picture under the pointer, as fractions across and down.
function pointerFraction(event) {
  const box = $('frame').getBoundingClientRect();
  let fx = (event.clientX - box.left) / box.width, fy = (event.clientY - box.top) / box.height;
  if (state.tiled) { fx = (fx * 3) % 1; fy = (fy * 3) % 1; }
  return [Math.min(Math.max(fx, 0), 1), Math.min(Math.max(fy, 0), 1)];
}

function setUpMouse() {
  const frame = $('frame');
  frame.addEventListener('wheel', (event) => {
    event.preventDefault();
    const [fx, fy] = pointerFraction(event);
    const [u0, v0, u1, v1] = state.window;
    const factor = event.deltaY > 0 ? 1.25 : 0.8;
    const su = u1 - u0 + 1, sv = v1 - v0 + 1;
    const nu = Math.max(2, Math.min(65536, Math.round(su * factor)));
    const nv = Math.max(2, Math.min(65536, Math.round(sv * factor)));
    const u = u0 + fx * su, v = v1 - fy * sv; // v runs upwards
    const a = Math.round(u - fx * nu), b = Math.round(v - (1 - fy) * nv);
    setWindow([a, b, a + nu - 1, b + nv - 1]);
  }, { passive: false });
  let drag = null;
  frame.addEventListener('mousedown', (event) => {
    drag = { x: event.clientX, y: event.clientY, window: state.window.slice() };
    frame.classList.add('dragging');
  });
  window.addEventListener('mouseup', () => { drag = null; frame.classList.remove('dragging'); });
  window.addEventListener('mousemove', (event) => {
    if (!drag) return;
    const box = frame.getBoundingClientRect();
    const [u0, v0, u1, v1] = drag.window;
    const scale = state.tiled ? 3 : 1;
    const du = -(event.clientX - drag.x) / box.width * (u1 - u0 + 1) * scale;
    const dv = (event.clientY - drag.y) / box.height * (v1 - v0 + 1) * scale;
    const shift = (lo, hi, d) => {
      const moved = Math.min(Math.max(Math.round(d), -32768 - lo), 32767 - hi);
      return [lo + moved, hi + moved];
    };
    const [a, c] = shift(u0, u1, du), [b, d] = shift(v0, v1, dv);
    setWindow([a, b, c, d]);
  });
}

// ---- start -------------------------------------------------------------------

function setUpControls() {
  $('texture').addEventListener('change', () => pickTexture($('texture').value));
  $('variant').addEventListener('change', () => { state.variant = Number($('variant').value); changed(); });
  for (const id of ['u0', 'v0', 'u1', 'v1']) {
    $(id).addEventListener('change', () => setWindow(['u0', 'v0', 'u1', 'v1'].map((k) => Number($(k).value))));
  }
  $('plane').addEventListener('change', () => { state.plane = $('plane').value; changed(); });
  $('depth').addEventListener('change', () => {
    state.depth = Math.min(Math.max(Math.round(Number($('depth').value) || 0), -32768), 32767);
    showView();
    changed();
  });
  $('samples').addEventListener('change', () => { state.samples = Number($('samples').value); changed(); });
  $('tiled').addEventListener('change', () => {
    state.tiled = $('tiled').checked;
    $('preview').hidden = state.tiled;
    $('tiles').hidden = !state.tiled;
  });
  $('reset').addEventListener('click', () => {
    const w = state.catalog.defaults.window.split(',').map(Number);
    state.plane = 'xy';
    state.depth = 0;
    setWindow(w);
  });
  $('download-size').addEventListener('change', updateDownloads);
  setUpMouse();
}

async function start() {
  setUpControls();
  try {
    state.catalog = await (await api('GET', '/api/catalog')).json();
    const opened = await (await api('POST', '/api/session')).json();
    state.session = opened.session;
    // An open page keeps its session; a closed one gives it back at once.
    setInterval(() => api('POST', '/api/ping', { session: state.session }).catch((e) => {
      if (e.status === 404) setStatus('this tab\'s session has ended: reload the page', true);
    }), Math.max(1000, opened.timeout * 1000 / 4));
    window.addEventListener('pagehide', () => {
      navigator.sendBeacon('/api/close', new URLSearchParams({ session: state.session }));
    });
  } catch (e) {
    setStatus(e.message, true);
    return;
  }
  state.window = state.catalog.defaults.window.split(',').map(Number);
  showView();
  const picker = $('texture');
  for (const t of state.catalog.textures) {
    const option = document.createElement('option');
    option.value = t.name;
    option.textContent = t.name + (t.available ? '' : ' (unavailable)');
    option.disabled = !t.available;
    picker.append(option);
  }
  const first = state.catalog.textures.find((t) => t.available);
  if (!first) {
    setStatus('the library has no texture that can be loaded', true);
    return;
  }
  picker.value = first.name;
  await pickTexture(first.name);
}

start();
