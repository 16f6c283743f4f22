// The operator page: programs, master and channel levels and mutes, live meters and the link state, through
// zorvand's public API only.
'use strict';

const TEXTS = {
  en: {
    title: 'Audio processor', connecting: 'Connecting…', connected: 'Connected', lost: 'Link lost',
    token: 'Token', tokenPrompt: 'Access token of this service',
    tokenHint: 'Ask the installer; it is in the token file of zorvand.', save: 'Save',
    programs: 'Programs', masters: 'Master levels', inputs: 'Inputs', outputs: 'Outputs', off: 'OFF',
    mute: 'Mute', muted: 'Muted', locked: 'Lock', recalled: 'Program {n} recalled', empty: '(empty)',
    current: 'current: {name}', badToken: 'The token was not accepted.', langButton: '中文', noLink: 'No link to the device.',
  },
  zh: {
    title: '音频处理器', connecting: '正在连接…', connected: '已连接', lost: '连接已断开',
    token: '令牌', tokenPrompt: '本服务的访问令牌', tokenHint: '请向安装人员索取；它保存在 zorvand 的令牌文件中。',
    save: '保存', programs: '程序', masters: '主音量', inputs: '输入', outputs: '输出', off: '关',
    mute: '静音', muted: '已静音', locked: '锁定', recalled: '已调用程序 {n}', empty: '（空）',
    current: '当前：{name}', badToken: '令牌未被接受。', langButton: 'English', noLink: '与设备没有连接。',
  },
};

const state = {
  lang: localStorage.getItem('zorvan.lang') || ((navigator.language || 'en').toLowerCase().startsWith('zh') ? 'zh' : 'en'),
  token: localStorage.getItem('zorvan.token') || '',
  channels: {},   // name -> params
  programs: [],
  current: 0,
  link: 'connecting',
  socket: null,
  retry: 500,
  message: null,  // the status line's, see say()
};

const $ = (id) => document.getElementById(id);
const t = (key, vars = {}) => (TEXTS[state.lang][key] || key).replace(/\{(\w+)\}/g, (_, k) => vars[k] ?? '');
const CHANNELS = [...Array(8).keys()].map((i) => 'in' + (i + 1)).concat([...Array(8).keys()].map((i) => 'out' + (i + 1)));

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
  const res = await fetch('/api/v1' + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const data = await res.json().catch(() => ({}));
  if (res.status === 401) askToken({ key: 'badToken' });
  if (!res.ok) {
    const err = new Error((data.error && data.error.message) || res.statusText);
    if (data.error && data.error.messages) err.messages = data.error.messages;
    throw err;
  }
  return data;
}

function askToken(why) {
  if (why) say(why, true);
  const d = $('token-dialog');
  $('token-input').value = state.token;
  if (!d.open) d.showModal();
}

// --- Rendering ---------------------------------------------------------------------------------------------

function applyLanguage() {
  document.documentElement.lang = state.lang === 'zh' ? 'zh-CN' : 'en';
  document.querySelectorAll('[data-i18n]').forEach((el) => { el.textContent = t(el.dataset.i18n); });
  $('lang').textContent = t('langButton');
  showLink();
  renderPrograms();
  CHANNELS.forEach(renderChannel);
  renderMasters();
  showMessage();
}

function showLink() {
  const el = $('link');
  el.dataset.state = state.link;
  el.textContent = t(state.link);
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
  for (let n = 1; n <= 30; n++) {
    const b = $('program-' + n);
    const p = state.programs[n - 1];
    b.querySelector('.name').textContent = p && p.name ? p.name : t('empty');
    b.classList.toggle('active', n === state.current);
    b.disabled = state.link !== 'connected';
  }
  const cur = state.programs.length ? state.currentName : '';
  $('current').textContent = cur ? t('current', { name: cur }) : '';
}

function channelCard(name) {
  let card = $('ch-' + name);
  if (card) return card;
  card = document.createElement('div');
  card.className = 'channel';
  card.id = 'ch-' + name;
  card.innerHTML = '<div class="name"><small></small><span></span></div>' +
    '<button type="button" class="mute"></button>' +
    '<div class="meter"><div class="bar"></div></div>' +
    '<div class="gain"><input type="range" min="-30" max="12" step="0.5"><span class="value"></span></div>';
  card.querySelector('small').textContent = name.toUpperCase();
  const mute = card.querySelector('.mute');
  mute.id = 'mute-' + name;
  mute.addEventListener('click', () => {
    const muted = mute.getAttribute('aria-pressed') === 'true';
    change(name, { on: muted });
  });
  const slider = card.querySelector('input');
  slider.id = 'gain-' + name;
  slider.setAttribute('aria-label', name + ' gain');
  slider.addEventListener('input', () => {
    card.querySelector('.value').textContent = Number(slider.value).toFixed(1) + ' dB';
    changeSoon(name, 'gain', Number(slider.value));
  });
  card.querySelector('.meter').id = 'meter-' + name;
  $(name.startsWith('in') ? 'inputs' : 'outputs').appendChild(card);
  return card;
}

function renderChannel(name) {
  const card = channelCard(name);
  const p = state.channels[name];
  if (!p) return;
  card.querySelector('.name span').textContent = p.name && p.name.value !== null ? p.name.text : '';
  const mute = card.querySelector('.mute');
  const muted = p.on.value === 'off';
  mute.setAttribute('aria-pressed', String(muted));
  mute.textContent = p.on.locked ? t('locked') : muted ? t('muted') : t('mute');
  mute.disabled = p.on.locked || state.link !== 'connected';
  const slider = card.querySelector('input');
  slider.disabled = p.gain.locked || state.link !== 'connected';
  card.classList.toggle('locked', p.gain.locked && p.on.locked);
  if (document.activeElement !== slider && !pending[name + '.gain']) {
    if (!p.gain.locked) slider.value = p.gain.value;
    card.querySelector('.value').textContent = p.gain.locked ? t('locked') : p.gain.text.replace('dB', ' dB');
  }
}

function renderMasters() {
  for (const side of ['in', 'out']) {
    const p = state.channels[side + '1'];
    const slider = $('master-' + side);
    const off = $('master-' + side + '-off');
    if (!p) continue;
    const m = p.master;
    const locked = m.locked || state.link !== 'connected';
    slider.disabled = locked;
    off.disabled = locked;
    off.setAttribute('aria-pressed', String(m.value === 'OFF'));
    if (document.activeElement !== slider && !pending[side + '1.master']) {
      if (typeof m.value === 'number') slider.value = m.value;
      $('master-' + side + '-value').textContent = m.locked ? t('locked') : m.value === 'OFF' ? t('off') : m.text.replace('dB', ' dB');
    }
  }
}

function showMeters(levels) {
  CHANNELS.forEach((name, i) => {
    const meter = $('meter-' + name);
    if (!meter) return;
    const step = levels[i] & 15;  // the low nibble is the level step 0-8
    meter.dataset.level = step;
    meter.firstChild.style.width = (100 - Math.min(100, (step / 8) * 100)) + '%';
  });
}

// --- Actions -----------------------------------------------------------------------------------------------

// One change in flight per parameter; a slider that keeps moving sends its latest value next.
const pending = {};
function changeSoon(channel, param, value) {
  const key = channel + '.' + param;
  const was = pending[key];
  pending[key] = { channel, param, value, busy: was ? was.busy : false };
  if (!pending[key].busy) flush(key);
}
async function flush(key) {
  const job = pending[key];
  if (!job) return;
  job.busy = true;
  const sent = job.value;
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

async function change(channel, params) {
  try {
    const data = await api('PATCH', '/channels/' + channel, params);
    state.channels[channel] = data.params;
    renderChannel(channel);
    if ('master' in params) await loadChannels();
    say('');
  } catch (e) {
    say(failure(e), true);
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
    state.currentName = d.current_name;
    state.programs = d.programs || [];
    showLink();
    renderPrograms();
    if (d.link === 'connected') await loadChannels();
  } catch (e) {
    say(failure(e), true);
  }
}

function listen() {
  if (!state.token || state.socket) return;
  const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(proto + '//' + location.host + '/api/v1/events?token=' + encodeURIComponent(state.token));
  state.socket = ws;
  ws.onopen = () => { state.retry = 500; };
  ws.onmessage = (msg) => {
    let e;
    try { e = JSON.parse(msg.data); } catch { return; }
    if (e.type === 'meters') showMeters(e.levels);
    else if (e.type === 'channel') {
      state.channels[e.channel] = e.params;
      renderChannel(e.channel);
      if (e.channel === 'in1' || e.channel === 'out1') renderMasters();
    } else if (e.type === 'program') {
      loadAll();
    } else if (e.type === 'link') {
      const was = state.link;
      state.link = e.state;
      showLink();
      if (e.state === 'connected' && was !== 'connected') loadAll();
      if (e.state !== 'connected') { renderPrograms(); CHANNELS.forEach(renderChannel); renderMasters(); }
    }
  };
  ws.onclose = () => {
    state.socket = null;
    state.link = state.link === 'connected' ? 'connecting' : state.link;
    showLink();
    setTimeout(() => { listen(); loadAll(); }, state.retry);
    state.retry = Math.min(state.retry * 2, 10000);
  };
}

function setup() {
  $('lang').addEventListener('click', () => {
    state.lang = state.lang === 'zh' ? 'en' : 'zh';
    localStorage.setItem('zorvan.lang', state.lang);
    applyLanguage();
  });
  $('token-open').addEventListener('click', () => askToken());
  $('token-form').addEventListener('submit', () => {
    state.token = $('token-input').value.trim();
    localStorage.setItem('zorvan.token', state.token);
    say('');
    if (state.socket) state.socket.close();
    else listen();
    loadAll();
  });
  for (const side of ['in', 'out']) {
    const slider = $('master-' + side);
    slider.addEventListener('input', () => {
      $('master-' + side + '-value').textContent = Number(slider.value).toFixed(1) + ' dB';
      changeSoon(side + '1', 'master', Number(slider.value));
    });
    $('master-' + side + '-off').addEventListener('click', (ev) => {
      const isOff = ev.currentTarget.getAttribute('aria-pressed') === 'true';
      // ON restores the last level the device held; the service knows it, the slider may not.
      change(side + '1', { master: isOff ? 'on' : 'OFF' });
    });
  }
  CHANNELS.forEach(channelCard);
  applyLanguage();
  if (!state.token) askToken();
  else { loadAll(); listen(); }
}

document.addEventListener('DOMContentLoaded', setup);
