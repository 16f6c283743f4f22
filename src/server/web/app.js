// The operator page: programs, master and channel levels and mutes, live meters and the link state, through
// zorvand's public API only. What it shows is what the device holds: every control follows the service's
// events, except a level under a finger or pointer that is dragging it.
'use strict';

const TEXTS = {
  en: {
    title: 'Audio processor', venue: 'All rooms', connecting: 'Connecting…', connected: 'Connected', lost: 'Link lost',
    refused: 'Token not accepted',
    token: 'Token', tokenPrompt: 'Access token of this service',
    tokenHint: 'Ask the installer; it is in the token file of zorvand.', save: 'Save',
    programs: 'Programs', masters: 'Master levels', inputs: 'Inputs', outputs: 'Outputs', off: 'OFF',
    mute: 'Mute', muted: 'Muted', locked: 'Lock', recalled: 'Program {n} recalled', empty: '(empty)',
    current: 'current: {name}', badToken: 'The token was not accepted.', langButton: '中文', noLink: 'No link to the device.',
    gain: '{ch} gain', master: '{side} master level', down: '{what}: down', up: '{what}: up',
    jump: 'Change {what} from {from} to {to}?', cancel: 'Cancel', apply: 'Apply',
    lampsIn: ['Dynamics working', 'Signal above the gate', 'Clip'], lampsOut: ['Compressor working', 'Limiter working', 'Clip'],
  },
  zh: {
    title: '音频处理器', venue: '全部房间', connecting: '正在连接…', connected: '已连接', lost: '连接已断开', refused: '令牌未被接受',
    token: '令牌', tokenPrompt: '本服务的访问令牌', tokenHint: '请向安装人员索取；它保存在 zorvand 的令牌文件中。',
    save: '保存', programs: '程序', masters: '主音量', inputs: '输入', outputs: '输出', off: '关',
    mute: '静音', muted: '已静音', locked: '锁定', recalled: '已调用程序 {n}', empty: '（空）',
    current: '当前：{name}', badToken: '令牌未被接受。', langButton: 'English', noLink: '与设备没有连接。',
    gain: '{ch} 增益', master: '{side}主音量', down: '{what}：降低', up: '{what}：升高',
    jump: '将{what}从 {from} 改为 {to}？', cancel: '取消', apply: '确定',
    lampsIn: ['动态处理工作', '信号高于门限', '削波'], lampsOut: ['压缩器工作', '限幅器工作', '削波'],
  },
};

// A single change larger than this asks first: a slip of a finger must never jump a live level far.
const JUMP_DB = 6;

const state = {
  lang: localStorage.getItem('zorvan.lang') || ((navigator.language || 'en').toLowerCase().startsWith('zh') ? 'zh' : 'en'),
  token: localStorage.getItem('zorvan.token') || '',
  auth: 'unknown',  // 'ok' once the service took the token, 'refused' when it did not
  channels: {},     // name -> params, as the device acknowledged them
  programs: [],
  locks: {},
  current: 0,
  currentName: '',
  link: 'connecting',
  socket: null,
  retry: 500,
  message: null,  // the status line's, see say()
};

// index.html?room=hall: one room of a venue, through its own paths and events.
const ROOM = (() => {
  const r = new URLSearchParams(location.search).get('room');
  return r && /^[a-z0-9_-]{1,32}$/.test(r) ? r : null;
})();
const API_BASE = '/api/v1' + (ROOM ? '/rooms/' + ROOM : '');

const $ = (id) => document.getElementById(id);
const t = (key, vars = {}) => (TEXTS[state.lang][key] || key).replace(/\{(\w+)\}/g, (_, k) => vars[k] ?? '');
const CHANNELS = [...Array(8).keys()].map((i) => 'in' + (i + 1)).concat([...Array(8).keys()].map((i) => 'out' + (i + 1)));
const live = () => state.auth === 'ok' && state.link === 'connected';
const dB = (v) => (typeof v === 'number' ? v.toFixed(1) + ' dB' : t('off'));

// The status line keeps what it says in a form that follows a language switch: a text key with its values,
// or the service's message in both languages.
function say(message, error = false) {
  state.message = message ? { message, error } : null;
  showMessage();
}

function showMessage() {
  const m = $('message');
  const s = state.message;
  let text = '';
  if (s && typeof s.message === 'string') text = s.message;
  else if (s && s.message.key) text = t(s.message.key, s.message.vars);
  else if (s) text = s.message[state.lang] || s.message.en || '';
  m.textContent = text;
  m.classList.toggle('error', !!(s && s.error));
}

// What a failed call says: the service's message in both languages where it gave them.
const failure = (e) => e.messages || e.message;

async function api(method, path, body) {
  const headers = { 'Accept-Language': state.lang, Authorization: 'Bearer ' + state.token };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const res = await fetch(API_BASE + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const data = await res.json().catch(() => ({}));
  if (res.status === 401) {
    refuseToken();
    const err = new Error(t('badToken'));
    err.messages = { en: TEXTS.en.badToken, zh: TEXTS.zh.badToken };
    throw err;
  }
  if (state.auth !== 'ok') {
    state.auth = 'ok';
    renderAll();
  }
  if (!res.ok) {
    const err = new Error((data.error && data.error.message) || res.statusText);
    if (data.error && data.error.messages) err.messages = data.error.messages;
    err.code = data.error && data.error.code;
    throw err;
  }
  return data;
}

function refuseToken() {
  const was = state.auth;
  state.auth = 'refused';
  if (state.socket) state.socket.close();
  if (was !== 'refused') renderAll();
  askToken({ key: 'badToken' });
}

function askToken(why) {
  if (why) say(why, true);
  const d = $('token-dialog');
  $('token-input').value = state.token;
  if (!d.open) d.showModal();
}

// Asks before a change that jumps a level far; resolves to true when the user agrees.
function confirmJump(what, from, to) {
  const d = $('confirm-dialog');
  $('confirm-text').textContent = t('jump', { what, from: dB(from), to: dB(to) });
  d.returnValue = '';
  d.showModal();
  $('confirm-no').focus();
  return new Promise((resolve) => d.addEventListener('close', () => resolve(d.returnValue === 'yes'), { once: true }));
}

// --- A level control ---------------------------------------------------------------------------------------

// A track whose thumb moves by dragging it (relative to where the drag began), by the step buttons or by the
// keyboard; a tap on the track does nothing. It shows the device's value except while being dragged.
class Level {
  constructor(box, { min, max, step, label, onChange, onOutside }) {
    Object.assign(this, { min, max, step, label, onOutside });
    this.device = null;  // the acknowledged value: a number, or null (off, locked or unknown)
    this.drag = null;
    // Steps taken faster than the device answers build on each other, until another client's change arrives:
    // the next step then starts from that.
    this.intent = null;
    this.sent = [];
    this.onChange = (v) => {
      this.sent = this.sent.slice(-20).concat([v]);
      onChange(v);
    };
    box.innerHTML = '<button type="button" class="step down">−</button>' +
      '<div class="slider" role="slider" tabindex="0"><div class="track"><div class="fill"></div></div>' +
      '<div class="thumb"></div></div><button type="button" class="step up">+</button>';
    this.el = box.querySelector('.slider');
    this.down = box.querySelector('.down');
    this.up = box.querySelector('.up');
    this.el.setAttribute('aria-valuemin', min);
    this.el.setAttribute('aria-valuemax', max);
    this.down.addEventListener('click', () => this.nudge(-step));
    this.up.addEventListener('click', () => this.nudge(step));
    this.el.addEventListener('keydown', (e) => this.key(e));
    this.el.addEventListener('pointerdown', (e) => this.press(e));
    this.el.addEventListener('pointermove', (e) => this.move(e));
    for (const ev of ['pointerup', 'pointercancel', 'lostpointercapture']) this.el.addEventListener(ev, (e) => this.release(e));
    this.draw(null);
  }

  get disabled() { return this.el.getAttribute('aria-disabled') === 'true'; }
  set disabled(v) {
    this.el.setAttribute('aria-disabled', String(v));
    this.down.disabled = v;
    this.up.disabled = v;
    if (v) this.drag = null;
  }

  relabel(label) {
    this.label = label;
    this.el.setAttribute('aria-label', label);
    this.down.setAttribute('aria-label', t('down', { what: label }));
    this.up.setAttribute('aria-label', t('up', { what: label }));
  }

  // The device's value; the display follows it unless a drag is under way.
  show(value) {
    const v = typeof value === 'number' ? value : null;
    if (v !== this.device) {
      const ours = this.sent.indexOf(v);
      if (ours >= 0) this.sent.splice(0, ours + 1);
      else this.forget();
      if (v === this.intent) this.intent = null;
    }
    this.device = v;
    if (!this.drag) this.draw(this.device);
  }

  // What was in flight no longer counts: the device holds something else now.
  forget() {
    this.sent = [];
    this.intent = null;
    this.onOutside();
  }

  draw(v) {
    const at = v === null ? this.min : v;
    const f = (Math.min(this.max, Math.max(this.min, at)) - this.min) / (this.max - this.min);
    this.el.querySelector('.thumb').style.left = `calc(22px + (100% - 44px) * ${f})`;
    this.el.querySelector('.fill').style.width = (f * 100) + '%';
    if (v === null) this.el.removeAttribute('aria-valuenow');
    else this.el.setAttribute('aria-valuenow', String(v));
    this.el.setAttribute('aria-valuetext', dB(v));
  }

  clamp(v) {
    const snapped = Number((Math.round(v / this.step) * this.step).toFixed(1));
    return Math.min(this.max, Math.max(this.min, snapped));
  }

  // A step from what the device holds now (or from the steps still on their way to it), never from an
  // older display.
  nudge(delta) {
    if (this.disabled) return;
    const from = this.intent ?? this.device ?? this.min;
    this.set(this.clamp(from + delta), from);
  }

  async set(to, from) {
    if (this.disabled || to === from) return;
    if (Math.abs(to - from) > JUMP_DB && !(await confirmJump(this.label, this.device, to))) return;
    this.intent = to;
    this.onChange(to);
  }

  key(e) {
    const big = 3;
    const moves = { ArrowLeft: -this.step, ArrowDown: -this.step, ArrowRight: this.step, ArrowUp: this.step,
      PageDown: -big, PageUp: big };
    if (e.key in moves) this.nudge(moves[e.key]);
    else if (e.key === 'Home' || e.key === 'End') {
      if (!this.disabled) this.set(e.key === 'Home' ? this.min : this.max, this.intent ?? this.device ?? this.min);
    } else return;
    e.preventDefault();
  }

  thumbX() {
    const r = this.el.getBoundingClientRect();
    const v = this.device === null ? this.min : this.device;
    return r.left + 22 + (r.width - 44) * (v - this.min) / (this.max - this.min);
  }

  press(e) {
    if (this.disabled || (e.pointerType === 'mouse' && e.button !== 0)) return;
    // Only a press on the thumb starts a drag; anywhere else on the track it is not a change.
    if (Math.abs(e.clientX - this.thumbX()) > 24) {
      e.preventDefault();
      return;
    }
    e.preventDefault();
    this.el.focus();
    this.el.setPointerCapture(e.pointerId);
    this.drag = { id: e.pointerId, x: e.clientX, from: this.device === null ? this.min : this.device, last: null };
    this.el.classList.add('dragging');
  }

  move(e) {
    if (!this.drag || e.pointerId !== this.drag.id) return;
    const width = this.el.getBoundingClientRect().width - 44;
    const v = this.clamp(this.drag.from + (e.clientX - this.drag.x) / width * (this.max - this.min));
    this.draw(v);
    if (v !== this.drag.last) {
      this.drag.last = v;
      this.onChange(v);
    }
  }

  release(e) {
    if (!this.drag || e.pointerId !== this.drag.id) return;
    this.drag = null;
    this.el.classList.remove('dragging');
    this.draw(this.device);
  }
}

// --- Rendering ---------------------------------------------------------------------------------------------

const levels = {};  // 'in2.gain', 'in1.master', ... -> Level

function renderAll() {
  showLink();
  renderPrograms();
  CHANNELS.forEach(renderChannel);
  renderMasters();
}

function applyLanguage() {
  document.documentElement.lang = state.lang === 'zh' ? 'zh-CN' : 'en';
  document.querySelectorAll('[data-i18n]').forEach((el) => { el.textContent = t(el.dataset.i18n); });
  $('lang').textContent = t('langButton');
  if (ROOM) document.title = ROOM + ' · ' + t('title');
  for (const ch of CHANNELS) levels[ch + '.gain'].relabel(t('gain', { ch: ch.toUpperCase() }));
  levels['in1.master'].relabel(t('master', { side: t('inputs') }));
  levels['out1.master'].relabel(t('master', { side: t('outputs') }));
  renderAll();
  showMessage();
}

function showLink() {
  const el = $('link');
  const shown = state.auth === 'refused' ? 'refused' : state.link;
  el.dataset.state = shown;
  el.textContent = t(shown);
}

function renderPrograms() {
  const box = $('programs');
  if (!box.children.length) {
    for (let n = 1; n <= 30; n++) {
      const b = document.createElement('button');
      b.type = 'button';
      b.id = 'program-' + n;
      b.innerHTML = '<span class="n"></span><span class="name"></span>';
      b.querySelector('.n').textContent = n;
      b.addEventListener('click', () => recall(n));
      box.appendChild(b);
    }
  }
  // As in the program manager: nothing is recalled under the "Load data" lock, and an empty slot holds nothing.
  const loadLocked = !!state.locks.load_data;
  for (let n = 1; n <= 30; n++) {
    const b = $('program-' + n);
    const p = state.programs[n - 1];
    const empty = !(p && p.name);
    b.querySelector('.name').textContent = empty ? t('empty') : p.name;
    b.title = empty ? '' : p.name;
    b.classList.toggle('empty', empty);
    b.classList.toggle('active', n === state.current);
    b.disabled = !live() || empty || loadLocked;
  }
  $('current').textContent = state.current && state.programs.length ? t('current', { name: state.currentName }) : '';
}

function channelCard(name) {
  let card = $('ch-' + name);
  if (card) return card;
  card = document.createElement('div');
  card.className = 'channel';
  card.id = 'ch-' + name;
  card.innerHTML = '<div class="name"><small></small><span></span></div>' +
    '<button type="button" class="mute"></button>' +
    '<div class="meterrow"><div class="meter"><div class="bar"></div></div>' +
    '<span class="lamps"><i data-k="a"></i><i data-k="b"></i><i data-k="c"></i></span></div><div class="level"></div>';
  card.querySelector('small').textContent = name.toUpperCase();
  const mute = card.querySelector('.mute');
  mute.id = 'mute-' + name;
  mute.addEventListener('click', () => {
    const muted = mute.getAttribute('aria-pressed') === 'true';
    change(name, { on: muted });
  });
  card.querySelector('.meter').id = 'meter-' + name;
  $(name.startsWith('in') ? 'inputs' : 'outputs').appendChild(card);
  const box = card.querySelector('.level');
  const level = new Level(box, { min: -30, max: 12, step: 0.5, label: name,
    onChange: (v) => changeSoon(name, 'gain', v), onOutside: () => dropQueued(name + '.gain') });
  box.insertAdjacentHTML('beforeend', '<span class="value"></span>');
  level.el.id = 'gain-' + name;
  levels[name + '.gain'] = level;
  return card;
}

function renderChannel(name) {
  const card = channelCard(name);
  const lampNames = TEXTS[state.lang][name.startsWith('in') ? 'lampsIn' : 'lampsOut'];
  card.querySelectorAll('.lamps i').forEach((lamp, i) => {
    lamp.title = lampNames[i];
    lamp.setAttribute('aria-label', lampNames[i]);
  });
  const p = state.channels[name];
  const level = levels[name + '.gain'];
  const mute = card.querySelector('.mute');
  if (!p) {
    level.disabled = true;
    mute.disabled = true;
    return;
  }
  card.querySelector('.name span').textContent = p.name && p.name.value !== null ? p.name.text : '';
  const muted = p.on.value === 'off';
  mute.setAttribute('aria-pressed', String(muted));
  mute.textContent = p.on.locked ? t('locked') : muted ? t('muted') : t('mute');
  mute.disabled = p.on.locked || !live();
  level.disabled = p.gain.locked || !live();
  level.show(p.gain.locked ? null : p.gain.value);
  card.classList.toggle('locked', p.gain.locked && p.on.locked);
  card.querySelector('.value').textContent = p.gain.locked ? t('locked') : typeof p.gain.value === 'number' ? dB(p.gain.value) : '';
}

function renderMasters() {
  for (const side of ['in', 'out']) {
    const p = state.channels[side + '1'];
    const level = levels[side + '1.master'];
    const off = $('master-' + side + '-off');
    if (!p) {
      level.disabled = true;
      off.disabled = true;
      continue;
    }
    const m = p.master;
    const locked = m.locked || !live();
    level.disabled = locked;
    off.disabled = locked;
    off.setAttribute('aria-pressed', String(m.value === 'OFF'));
    level.show(typeof m.value === 'number' ? m.value : null);
    $('master-' + side + '-value').textContent = m.locked ? t('locked') : m.value === 'OFF' ? t('off') : dB(m.value);
  }
}

// The service reads each meter as the console's lamp meter does: its step 0-8 and the three indicator lamps.
function showMeters(channels) {
  for (const m of channels) {
    const meter = $('meter-' + m.channel);
    if (!meter) continue;
    meter.dataset.level = m.step;
    meter.firstChild.style.width = (100 - Math.min(100, (m.step / 8) * 100)) + '%';
    meter.parentNode.querySelectorAll('.lamps i').forEach((lamp) => {
      lamp.dataset.on = String(!!m.indicators[lamp.dataset.k]);
    });
  }
}

// --- Actions -----------------------------------------------------------------------------------------------

// One change in flight per parameter; a level that keeps moving sends its latest value next.
const pending = {};
function changeSoon(channel, param, value) {
  const key = channel + '.' + param;
  const was = pending[key];
  pending[key] = { channel, param, value, busy: was ? was.busy : false };
  if (!pending[key].busy) flush(key);
}
// A value still waiting was worked out before another client's change: it is not sent.
function dropQueued(key) {
  const job = pending[key];
  if (job && job.busy) job.value = job.sent;
  else delete pending[key];
}
async function flush(key) {
  const job = pending[key];
  if (!job) return;
  job.busy = true;
  const sent = job.value;
  job.sent = sent;
  try {
    await change(job.channel, { [job.param]: sent });
  } finally {
    if (pending[key] && pending[key].value !== sent) {
      pending[key].busy = false;
      flush(key);
    } else {
      delete pending[key];
    }
  }
}

// How many change events each channel has had: an answer is older than any event heard while it was awaited.
const heard = {};

async function change(channel, params) {
  try {
    const before = heard[channel] || 0;
    const data = await api('PATCH', '/channels/' + channel, params);
    if ('master' in params) await loadChannels();
    else if ((heard[channel] || 0) === before) {
      // No event came meanwhile: the answer is the newest the device told.
      state.channels[channel] = data.params;
      renderChannel(channel);
    }
    say('');
  } catch (e) {
    say(failure(e), true);
    for (const param of Object.keys(params)) {
      const key = (param === 'master' ? channel.replace(/\d+$/, '1') : channel) + '.' + param;
      if (levels[key]) levels[key].forget();
    }
    renderChannel(channel);
    renderMasters();
  }
}

async function recall(n) {
  try {
    await api('POST', '/programs/' + n + '/recall');
    say({ key: 'recalled', vars: { n } });
    await loadAll();
  } catch (e) {
    say(failure(e), true);
  }
}

async function loadChannels() {
  const data = await api('GET', '/channels');
  for (const c of data.channels) state.channels[c.channel] = c.params;
  CHANNELS.forEach(renderChannel);
  renderMasters();
}

async function loadAll() {
  if (!state.token) return askToken();
  try {
    const d = await api('GET', '/device');
    state.link = d.link;
    state.current = d.current_program;
    state.currentName = d.current_name || '';
    state.programs = d.programs || [];
    state.locks = d.locks || {};
    showLink();
    renderPrograms();
    if (d.link === 'connected') await loadChannels();
  } catch (e) {
    // A venue of several rooms: the page of one needs it named; the venue page lists them.
    if (!ROOM && e.code === 'room_needed') location.replace('venue.html');
    say(failure(e), true);
  }
}

function listen() {
  if (!state.token || state.socket || state.auth === 'refused') return;
  const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(proto + '//' + location.host + '/api/v1/events?' +
    (ROOM ? 'rooms=' + ROOM + '&' : '') + 'token=' + encodeURIComponent(state.token));
  state.socket = ws;
  ws.onopen = () => { state.retry = 500; };
  ws.onmessage = (msg) => {
    let e;
    try { e = JSON.parse(msg.data); } catch { return; }
    if (e.type === 'meters') showMeters(e.channels);
    else if (e.type === 'channel') {
      heard[e.channel] = (heard[e.channel] || 0) + 1;
      state.channels[e.channel] = e.params;
      renderChannel(e.channel);
      if (e.channel === 'in1' || e.channel === 'out1') renderMasters();
    } else if (e.type === 'program' || e.type === 'locks' || e.type === 'resync') {
      loadAll();
    } else if (e.type === 'link') {
      const was = state.link;
      state.link = e.state;
      showLink();
      if (e.state === 'connected' && was !== 'connected') loadAll();
      if (e.state !== 'connected') renderAll();
    }
  };
  ws.onclose = () => {
    state.socket = null;
    if (state.auth === 'refused') return;
    state.link = state.link === 'connected' ? 'connecting' : state.link;
    showLink();
    setTimeout(() => { listen(); loadAll(); }, state.retry);
    state.retry = Math.min(state.retry * 2, 10000);
  };
}

// A link such as http://host:8080/#token=SECRET signs the page in; the token then leaves the address bar.
function tokenFromLink() {
  const m = /(?:^#|&)token=([^&]*)/.exec(location.hash);
  if (!m) return;
  state.token = decodeURIComponent(m[1]).trim();
  localStorage.setItem('zorvan.token', state.token);
  history.replaceState(null, '', location.pathname + location.search);
}

function setup() {
  tokenFromLink();
  if (ROOM) {
    $('room').textContent = ROOM;
    $('room').hidden = false;
    $('venue-link').hidden = false;
  }
  $('lang').addEventListener('click', () => {
    state.lang = state.lang === 'zh' ? 'en' : 'zh';
    localStorage.setItem('zorvan.lang', state.lang);
    applyLanguage();
  });
  $('token-open').addEventListener('click', () => askToken());
  $('token-form').addEventListener('submit', () => {
    state.token = $('token-input').value.trim();
    localStorage.setItem('zorvan.token', state.token);
    state.auth = 'unknown';
    say('');
    if (state.socket) state.socket.close();
    else listen();
    loadAll();
  });
  for (const side of ['in', 'out']) {
    levels[side + '1.master'] = new Level($('master-' + side + '-level'), {
      min: -59.9, max: 12, step: 0.5, label: side, onChange: (v) => changeSoon(side + '1', 'master', v),
      onOutside: () => dropQueued(side + '1.master'),
    });
    levels[side + '1.master'].el.id = 'master-' + side;
    // Back on, the service restores the last level the device had before OFF.
    $('master-' + side + '-off').addEventListener('click', (ev) => {
      const isOff = ev.currentTarget.getAttribute('aria-pressed') === 'true';
      change(side + '1', { master: isOff ? 'ON' : 'OFF' });
    });
  }
  CHANNELS.forEach(channelCard);
  applyLanguage();
  if (!state.token) askToken();
  else { loadAll(); listen(); }
}

document.addEventListener('DOMContentLoaded', setup);
