// The venue page: every room at a glance, for the AV team of a venue. The room list is read once and then
// follows the service's events; a change touches only its room's row. Rooms picked here are acted on through
// POST /api/v1/rooms/actions, each room's result shown on its row.
'use strict';

const TEXTS = {
  en: {
    title: 'Venue', connecting: 'Connecting…', live: 'Live', offline: 'Reconnecting…', refused: 'Token not accepted',
    token: 'Token', tokenPrompt: 'Access token of this service',
    tokenHint: 'Ask the installer; it is in the token file of zorvand.', save: 'Save', cancel: 'Cancel', apply: 'Apply',
    langButton: '中文', badToken: 'The token was not accepted.',
    search: 'Search', searchHint: 'Search rooms, ids, programs', sortBy: 'Sort by', sortName: 'Name', sortLink: 'Link',
    sortAlarms: 'Alarms', sortBackup: 'Last backup age', sortDrift: 'Drift', asc: '↑ Ascending', desc: '↓ Descending',
    selectAll: 'Select all shown', selected: '{n} selected', programLabel: 'Program name or number',
    programHint: 'Program to recall', recall: 'Recall', mute: 'Mute', unmute: 'Unmute', backup: 'Back up now',
    needsRole: 'needs {role}', needProgram: 'Type the program to recall first.', pickRooms: 'Select rooms first.',
    colRoom: 'Room', colLink: 'Link', colProgram: 'Program', colMutes: 'Mutes', colActivity: 'Activity',
    colAlarms: 'Alarms', colBackup: 'Last backup', colDrift: 'Drift',
    connected: 'Connected', lost: 'Link lost', linkConnecting: 'Connecting',
    noProgram: '—', unknown: 'not known', noneMuted: 'none muted', allOutMuted: 'all outputs muted',
    someMuted: '{n} of 16 muted', outMuted: '{n} of 16 muted, all outputs',
    noAlarm: 'none', alarms: '{n}: {kinds}', never: 'never', backupOk: 'ok, {age}', backupFailed: 'FAILED, {age}',
    noDrift: 'no reference', driftNone: 'matches', driftRows: '{n} rows differ', driftRow: '1 row differs',
    quiet: 'quiet', inOut: 'in {i} dB\nout {o} dB',
    justNow: 'just now', minutes: '{n} min ago', hours: '{n} h ago', days: '{n} d ago',
    rooms: '{n} rooms', lostCount: '{n} lost', alarmCount: '{n} with alarms',
    open: 'Open {name}', pick: 'Select {name}', noMatch: 'No room matches the search.',
    confirm: '{action} in {n} rooms?', working: 'Working…', done: 'Done', failed: 'Failed',
    outcome: '{action}: {ok} of {n} rooms done', outcomeFail: '{action}: {ok} of {n} rooms done, {bad} failed',
    kind_link: 'link', kind_drift: 'drift', kind_backup: 'backup',
    actRecall: 'Recall “{p}”', actMute: 'Mute all outputs', actUnmute: 'Unmute all outputs', actBackup: 'Back up',
  },
  zh: {
    title: '会场', connecting: '正在连接…', live: '实时', offline: '正在重新连接…', refused: '令牌未被接受',
    token: '令牌', tokenPrompt: '本服务的访问令牌', tokenHint: '请向安装人员索取；它保存在 zorvand 的令牌文件中。',
    save: '保存', cancel: '取消', apply: '确定', langButton: 'English', badToken: '令牌未被接受。',
    search: '搜索', searchHint: '搜索房间、编号、程序', sortBy: '排序', sortName: '名称', sortLink: '连接',
    sortAlarms: '告警', sortBackup: '上次备份时间', sortDrift: '偏差', asc: '↑ 升序', desc: '↓ 降序',
    selectAll: '全选所显示的', selected: '已选 {n} 个', programLabel: '程序名称或编号', programHint: '要调用的程序',
    recall: '调用', mute: '静音', unmute: '取消静音', backup: '立即备份', needsRole: '需要{role}',
    needProgram: '请先输入要调用的程序。', pickRooms: '请先选择房间。',
    colRoom: '房间', colLink: '连接', colProgram: '程序', colMutes: '静音', colActivity: '活动',
    colAlarms: '告警', colBackup: '上次备份', colDrift: '偏差',
    connected: '已连接', lost: '连接已断开', linkConnecting: '正在连接',
    noProgram: '—', unknown: '未知', noneMuted: '无静音', allOutMuted: '全部输出已静音',
    someMuted: '16 路中 {n} 路静音', outMuted: '16 路中 {n} 路静音，含全部输出',
    noAlarm: '无', alarms: '{n}：{kinds}', never: '从未', backupOk: '成功，{age}', backupFailed: '失败，{age}',
    noDrift: '无参考', driftNone: '一致', driftRows: '{n} 行不同', driftRow: '1 行不同',
    quiet: '无信号', inOut: '输入 {i} dB\n输出 {o} dB',
    justNow: '刚才', minutes: '{n} 分钟前', hours: '{n} 小时前', days: '{n} 天前',
    rooms: '{n} 个房间', lostCount: '{n} 个断开', alarmCount: '{n} 个有告警',
    open: '打开 {name}', pick: '选择 {name}', noMatch: '没有符合搜索的房间。',
    confirm: '在 {n} 个房间{action}？', working: '正在执行…', done: '完成', failed: '失败',
    outcome: '{action}：{n} 个房间中 {ok} 个完成', outcomeFail: '{action}：{n} 个房间中 {ok} 个完成，{bad} 个失败',
    kind_link: '连接', kind_drift: '偏差', kind_backup: '备份',
    actRecall: '调用“{p}”', actMute: '静音全部输出', actUnmute: '取消全部输出静音', actBackup: '备份',
  },
};

const ROLE_NAMES = { en: { operator: 'operator', installer: 'installer', viewer: 'viewer' },
  zh: { operator: '操作员', installer: '安装人员', viewer: '观察者' } };
const ROLES = ['viewer', 'operator', 'installer'];
// What each action asks of a token.
const ACTION_ROLE = { recall: 'operator', mute: 'operator', unmute: 'operator', backup: 'operator' };
const LINK_ORDER = { lost: 0, connecting: 1, connected: 2 };
const VIEW_KEY = 'zorvan.venue.view';

function loadView() {
  try {
    const v = JSON.parse(localStorage.getItem(VIEW_KEY) || '{}');
    return { q: typeof v.q === 'string' ? v.q : '', sort: v.sort in SORTS ? v.sort : 'name', desc: !!v.desc };
  } catch {
    return { q: '', sort: 'name', desc: false };
  }
}

const state = {
  lang: localStorage.getItem('zorvan.lang') || ((navigator.language || 'en').toLowerCase().startsWith('zh') ? 'zh' : 'en'),
  token: localStorage.getItem('zorvan.token') || '',
  auth: 'unknown',
  rooms: new Map(),   // id -> { data, row, cells (what each cell shows now), result }
  order: [],          // ids as shown
  selected: new Set(),
  view: null,
  role: null,         // the token's role when known: from the room list, or learnt from a refusal
  socket: null,
  live: 'connecting',
  retry: 500,
  loading: null,      // the room list being read
  reloadSoon: null,
  early: [],          // events that came while the room list was being read
  busy: false,
  message: null,
  outcome: null,
};

const $ = (id) => document.getElementById(id);
const t = (key, vars = {}) => (TEXTS[state.lang][key] ?? TEXTS.en[key] ?? key).replace(/\{(\w+)\}/g, (_, k) => vars[k] ?? '');
const roleName = (r) => ROLE_NAMES[state.lang][r] || r;

// --- Talking to the service ----------------------------------------------------------------------------------

async function api(method, path, body) {
  const headers = { 'Accept-Language': state.lang, Authorization: 'Bearer ' + state.token };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const res = await fetch('/api/v1' + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const data = await res.json().catch(() => ({}));
  if (res.status === 401) {
    refuseToken();
    const err = new Error(t('badToken'));
    err.messages = { en: TEXTS.en.badToken, zh: TEXTS.zh.badToken };
    throw err;
  }
  state.auth = 'ok';
  if (!res.ok) {
    const err = new Error((data.error && data.error.message) || res.statusText);
    err.status = res.status;
    err.data = data.error || {};
    throw err;
  }
  return data;
}

function refuseToken() {
  state.auth = 'refused';
  if (state.socket) state.socket.close();
  showLive();
  askToken();
  say({ key: 'badToken' }, true);
}

function askToken() {
  const d = $('token-dialog');
  $('token-input').value = state.token;
  if (!d.open) d.showModal();
}

// Reads every room; rows are made for new rooms, changed rooms' rows updated, rooms gone removed.
function loadRooms() {
  if (!state.token) return askToken();
  if (state.loading) return state.loading;
  state.loading = (async () => {
    try {
      const data = await api('GET', '/rooms');
      const role = data.role || (data.token && data.token.role);
      if (ROLES.includes(role)) state.role = role;
      const seen = new Set();
      for (const r of data.rooms || []) {
        seen.add(r.id);
        putRoom(r);
      }
      for (const id of [...state.rooms.keys()]) if (!seen.has(id)) dropRoom(id);
      const early = state.early;
      state.early = [];
      for (const e of early) onEvent(e);
      arrange();
      showActions();
      fillProgramNames();
      say('');
      if (!document.body.dataset.whole) {
        document.body.dataset.whole = 'true';
        performance.mark('venue-whole');
      }
    } catch (e) {
      if (e.status) say(e.message, true);
    } finally {
      state.loading = null;
    }
  })();
  return state.loading;
}

// Many events may ask for the list at once (a whole venue coming back): they make one read.
function reloadSoon() {
  if (state.reloadSoon) return;
  state.reloadSoon = setTimeout(() => { state.reloadSoon = null; loadRooms(); }, 300);
}

function listen() {
  if (!state.token || state.socket || state.auth === 'refused') return;
  const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(proto + '//' + location.host + '/api/v1/events?meters=off&activity=on&token=' + encodeURIComponent(state.token));
  state.socket = ws;
  ws.onopen = () => {
    state.retry = 500;
    state.live = 'live';
    showLive();
    // Whatever happened before the socket listened is read again, after a read that may have begun before.
    if (state.loading) state.loading.then(loadRooms);
    else loadRooms();
  };
  ws.onmessage = (msg) => {
    let e;
    try { e = JSON.parse(msg.data); } catch { return; }
    if (state.loading) state.early.push(e);
    else onEvent(e);
  };
  ws.onclose = () => {
    state.socket = null;
    if (state.auth === 'refused') return;
    state.live = 'offline';
    showLive();
    setTimeout(listen, state.retry);
    state.retry = Math.min(state.retry * 2, 10000);
  };
}

function onEvent(e) {
  if (e.type === 'resync') return reloadSoon();
  if (!e.room) return;
  const room = state.rooms.get(e.room);
  if (!room) return reloadSoon();  // a room added since the list was read
  const d = room.data;
  switch (e.type) {
    case 'channel':
      if (e.params && e.params.on && d.mutes) d.mutes[e.channel] = e.params.on.value === 'off';
      break;
    case 'program':
      if (e.action === 'recall') d.program = { number: e.program, name: e.current_name ?? e.name ?? '' };
      else if (d.program && e.program === d.program.number) d.program = { number: d.program.number, name: e.current_name ?? d.program.name };
      break;
    case 'link': {
      const was = d.link;
      d.link = e.state;
      d.link_message = e.message ? (e.message[state.lang] || e.message.en || null) : null;
      // Back up: what the device holds now is read with the list.
      if (e.state === 'connected' && was !== 'connected') reloadSoon();
      if (e.state !== 'connected') { d.program = null; d.mutes = null; d.activity = null; }
      break;
    }
    case 'drift':
      d.drift = e.rows === null || e.rows === undefined ? null : { rows: e.rows, checked: new Date().toISOString() };
      break;
    case 'backup':
      d.last_backup = { id: e.id, time: e.time || new Date().toISOString(), ok: !!e.ok };
      break;
    case 'alarm': {
      const others = (d.alarms || []).filter((a) => a.kind !== e.kind);
      d.alarms = e.active ? others.concat([{ kind: e.kind, since: e.since || new Date().toISOString(), text: e.text }]) : others;
      break;
    }
    case 'activity':
      d.activity = { in: e.in, out: e.out };
      break;
    default:
      return;
  }
  renderRoom(room);
  arrange();
}

// --- The rows ------------------------------------------------------------------------------------------------

function putRoom(data) {
  let room = state.rooms.get(data.id);
  if (!room) {
    room = { data, row: makeRow(data.id), cells: {}, result: null };
    state.rooms.set(data.id, room);
  } else {
    room.data = data;
  }
  renderRoom(room);
}

function dropRoom(id) {
  const room = state.rooms.get(id);
  room.row.remove();
  state.rooms.delete(id);
  state.selected.delete(id);
}

function makeRow(id) {
  const row = $('room-row').content.firstElementChild.cloneNode(true);
  row.dataset.room = id;
  row.id = 'room-' + id;
  row.querySelector('.name').href = 'index.html?room=' + encodeURIComponent(id);
  const box = row.querySelector('input');
  box.addEventListener('change', () => {
    if (box.checked) state.selected.add(id);
    else state.selected.delete(id);
    showSelection();
  });
  return row;
}

const nameOf = (d) => (d.name && (d.name[state.lang] || d.name.en)) || d.id;

// A cell is written only when what it shows changes: a busy venue does not redraw what stayed the same.
function put(room, key, el, text, attrs) {
  const now = JSON.stringify([text, attrs || null]);
  if (room.cells[key] === now) return;
  room.cells[key] = now;
  if (text !== null) el.textContent = text;
  if (attrs) for (const [k, v] of Object.entries(attrs)) {
    if (v === null) el.removeAttribute(k);
    else el.setAttribute(k, v);
  }
}

function age(time) {
  const ms = Date.now() - Date.parse(time);
  if (!(ms >= 0)) return t('justNow');
  const min = Math.floor(ms / 60000);
  if (min < 1) return t('justNow');
  if (min < 60) return t('minutes', { n: min });
  if (min < 48 * 60) return t('hours', { n: Math.floor(min / 60) });
  return t('days', { n: Math.floor(min / 1440) });
}

function mutesText(m) {
  if (!m) return [t('unknown'), 'unknown'];
  const all = Object.keys(m);
  const muted = all.filter((k) => m[k]).length;
  const outs = all.filter((k) => k.startsWith('out'));
  const allOut = outs.length > 0 && outs.every((k) => m[k]);
  if (!muted) return [t('noneMuted'), 'none'];
  if (allOut && muted === outs.length) return [t('allOutMuted'), 'all-out'];
  return [allOut ? t('outMuted', { n: muted }) : t('someMuted', { n: muted }), allOut ? 'all-out' : 'some'];
}

// dBFS as a share of a short bar: -60 dB and below is empty.
const barWidth = (db) => (typeof db === 'number' ? Math.max(0, Math.min(100, (db + 60) / 60 * 100)) : 0);

// Each fact's name, shown on a card (a narrow screen) where no column head names it.
const CELL_LABELS = [['program', 'colProgram'], ['mutes', 'colMutes'], ['activity', 'colActivity'],
  ['alarms', 'colAlarms'], ['backup', 'colBackup'], ['drift', 'colDrift']];

function renderRoom(room) {
  const d = room.data;
  const row = room.row;
  const name = nameOf(d);
  put(room, 'title', row.querySelector('.title'), name);
  put(room, 'id', row.querySelector('.id'), d.id);
  put(room, 'open', row.querySelector('.name'), null, { 'aria-label': t('open', { name }) });
  put(room, 'pick', row.querySelector('.pick .sr'), t('pick', { name }));
  row.querySelector('input').checked = state.selected.has(d.id);
  for (const [key, k] of CELL_LABELS) put(room, 'k-' + key, row.querySelector('.' + key + ' .k'), t(k));

  const link = d.link in LINK_ORDER ? d.link : 'connecting';
  const linkEl = row.querySelector('.link');
  put(room, 'link', linkEl.querySelector('.text'), t(link === 'connecting' ? 'linkConnecting' : link),
      { title: d.link_message || null });
  if (linkEl.dataset.state !== link) linkEl.dataset.state = link;
  if (row.dataset.link !== link) row.dataset.link = link;

  const p = d.program;
  put(room, 'program', row.querySelector('.program .v'), p ? (p.number + (p.name ? ' · ' + p.name : '')) : t('noProgram'));
  put(room, 'programKind', row.querySelector('.program'), null, { 'data-kind': p ? 'known' : 'none' });

  const [mutes, kind] = mutesText(d.mutes);
  put(room, 'mutes', row.querySelector('.mutes .v'), mutes);
  put(room, 'mutesKind', row.querySelector('.mutes'), null, { 'data-kind': kind });

  const act = d.activity;
  const actEl = row.querySelector('.activity');
  actEl.hidden = !act;
  if (act) {
    const shown = (v) => (typeof v === 'number' ? v.toFixed(0) : '–');
    put(room, 'activity', actEl.querySelector('.v'), t('inOut', { i: shown(act.in), o: shown(act.out) }));
    actEl.querySelector('.in i').style.width = barWidth(act.in) + '%';
    actEl.querySelector('.out i').style.width = barWidth(act.out) + '%';
  }

  const alarms = d.alarms || [];
  const kinds = [...new Set(alarms.map((a) => t('kind_' + a.kind) === 'kind_' + a.kind ? a.kind : t('kind_' + a.kind)))];
  put(room, 'alarms', row.querySelector('.alarms .v'), alarms.length ? t('alarms', { n: alarms.length, kinds: kinds.join(', ') }) : t('noAlarm'),
      { title: alarms.map((a) => a.text || a.kind).join('\n') || null });
  put(room, 'alarmsOn', row.querySelector('.alarms'), null, { 'data-on': String(alarms.length > 0) });

  const b = d.last_backup;
  put(room, 'backup', row.querySelector('.backup .v'), b ? t(b.ok ? 'backupOk' : 'backupFailed', { age: age(b.time) }) : t('never'),
      { title: b ? b.time : null });
  put(room, 'backupKind', row.querySelector('.backup'), null, { 'data-kind': b ? (b.ok ? 'ok' : 'failed') : 'never' });

  const dr = d.drift;
  const driftText = !dr ? t('noDrift') : dr.rows === 0 ? t('driftNone') : dr.rows === 1 ? t('driftRow') : t('driftRows', { n: dr.rows });
  put(room, 'drift', row.querySelector('.drift .v'), driftText);
  put(room, 'driftOn', row.querySelector('.drift'), null, { 'data-on': String(!!dr && dr.rows > 0), 'data-kind': dr ? 'checked' : 'none' });

  showResult(room);
}

function showResult(room) {
  const el = room.row.querySelector('.result');
  const r = room.result;
  el.hidden = !r;
  if (!r) return;
  // The service's message in the page's language when it gave both (it does for a room's refusal).
  const said = (r.messages && r.messages[state.lang]) || r.message;
  const text = r.pending ? t('working') : r.ok ? '✓ ' + t('done') : '✗ ' + (said || t('failed'));
  put(room, 'result', el, text, { 'data-kind': r.pending ? 'pending' : r.ok ? 'ok' : 'failed' });
}

function renderAllRows() {
  for (const room of state.rooms.values()) {
    room.cells = {};
    renderRoom(room);
  }
}

// --- Search, sort and the shown order ------------------------------------------------------------------------

const backupAge = (d) => (d.last_backup ? Date.now() - Date.parse(d.last_backup.time) : Infinity);
const SORTS = {
  name: () => 0,
  link: (a, b) => (LINK_ORDER[a.link] ?? 1) - (LINK_ORDER[b.link] ?? 1),
  alarms: (a, b) => (b.alarms || []).length - (a.alarms || []).length,
  backup: (a, b) => { const x = backupAge(b), y = backupAge(a); return x === y ? 0 : x > y ? 1 : -1; },
  drift: (a, b) => ((b.drift && b.drift.rows) || 0) - ((a.drift && a.drift.rows) || 0),
};

function matches(d, q) {
  if (!q) return true;
  const hay = [d.id, d.name && d.name.en, d.name && d.name.zh, d.program && d.program.name,
    d.program && String(d.program.number)].filter(Boolean).join('\n').toLowerCase();
  return q.toLowerCase().split(/\s+/).filter(Boolean).every((w) => hay.includes(w));
}

// Puts the rows in the chosen order and hides those the search leaves out; rows move only when the order
// changed.
function arrange() {
  const v = state.view;
  const collator = new Intl.Collator(state.lang === 'zh' ? 'zh-CN' : 'en', { numeric: true, sensitivity: 'base' });
  const byName = (a, b) => collator.compare(nameOf(a), nameOf(b)) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
  const first = SORTS[v.sort];
  const list = [...state.rooms.values()].map((r) => r.data);
  list.sort((a, b) => {
    const k = first(a, b);
    // The chosen key flips with the direction; equal ones stay in name order.
    if (k) return v.desc ? -k : k;
    return v.sort === 'name' && v.desc ? -byName(a, b) : byName(a, b);
  });
  const ids = list.map((d) => d.id);
  const box = $('rooms');
  if (ids.length !== state.order.length || ids.some((id, i) => id !== state.order[i])) {
    // Only what is out of place moves.
    let at = box.firstElementChild;
    for (const id of ids) {
      const row = state.rooms.get(id).row;
      if (row === at) at = at.nextElementSibling;
      else box.insertBefore(row, at);
    }
    state.order = ids;
  }
  let shown = 0;
  for (const d of list) {
    const row = state.rooms.get(d.id).row;
    const hide = !matches(d, v.q);
    if (row.hidden !== hide) row.hidden = hide;
    if (!hide) shown++;
  }
  $('none').hidden = shown > 0 || !state.rooms.size;
  showSummary();
  showSelection();
}

function saveView() {
  localStorage.setItem(VIEW_KEY, JSON.stringify(state.view));
}

function visibleIds() {
  return state.order.filter((id) => !state.rooms.get(id).row.hidden);
}

function showSelection() {
  const visible = visibleIds();
  const all = $('select-all');
  const picked = visible.filter((id) => state.selected.has(id)).length;
  all.checked = visible.length > 0 && picked === visible.length;
  all.indeterminate = picked > 0 && picked < visible.length;
  $('selected').textContent = t('selected', { n: state.selected.size });
  showActions();
}

function showSummary() {
  const all = [...state.rooms.values()].map((r) => r.data);
  const parts = [t('rooms', { n: all.length })];
  const lost = all.filter((d) => d.link === 'lost').length;
  const alarmed = all.filter((d) => (d.alarms || []).length).length;
  if (lost) parts.push(t('lostCount', { n: lost }));
  if (alarmed) parts.push(t('alarmCount', { n: alarmed }));
  const text = parts.join(' · ');
  const el = $('summary');
  if (el.textContent !== text) el.textContent = text;
  el.dataset.bad = String(lost > 0 || alarmed > 0);
}

function showSortDir() {
  const b = $('sort-dir');
  b.textContent = t(state.view.desc ? 'desc' : 'asc');
  b.setAttribute('aria-pressed', String(state.view.desc));
}

// --- Actions -------------------------------------------------------------------------------------------------

const allowed = (action) => !state.role || ROLES.indexOf(state.role) >= ROLES.indexOf(ACTION_ROLE[action]);

// A button the token's role does not reach says which role it needs, and stays unpressable.
function showActions() {
  for (const b of document.querySelectorAll('#act button[data-action]')) {
    const action = b.dataset.action;
    const ok = allowed(action);
    const need = t('needsRole', { role: roleName(ACTION_ROLE[action]) });
    const label = t(action) + (ok ? '' : state.lang === 'zh' ? '（' + need + '）' : ' (' + need + ')');
    if (b.textContent !== label) b.textContent = label;
    b.disabled = !ok || state.busy || state.auth === 'refused';
    b.classList.toggle('forbidden', !ok);
  }
}

function fillProgramNames() {
  const names = new Set();
  for (const r of state.rooms.values()) if (r.data.program && r.data.program.name) names.add(r.data.program.name);
  const list = $('program-names');
  const want = [...names].sort();
  if ([...list.options].map((o) => o.value).join('\n') === want.join('\n')) return;
  list.replaceChildren(...want.map((n) => { const o = document.createElement('option'); o.value = n; return o; }));
}

function actionLabel(action, program) {
  return t({ recall: 'actRecall', mute: 'actMute', unmute: 'actUnmute', backup: 'actBackup' }[action], { p: program });
}

function confirmAction(text, ids) {
  const d = $('confirm-dialog');
  $('confirm-text').textContent = text;
  $('confirm-rooms').replaceChildren(...ids.map((id) => {
    const li = document.createElement('li');
    li.textContent = nameOf(state.rooms.get(id).data);
    return li;
  }));
  d.returnValue = '';
  d.showModal();
  $('confirm-no').focus();
  return new Promise((resolve) => d.addEventListener('close', () => resolve(d.returnValue === 'yes'), { once: true }));
}

async function act(action) {
  // Rooms selected but now hidden by the search are still acted on: they were picked on purpose and the
  // confirmation lists them.
  const ids = state.order.filter((id) => state.selected.has(id));
  if (!ids.length) return say({ key: 'pickRooms' }, true);
  const body = { rooms: ids, action };
  const program = $('program').value.trim();
  if (action === 'recall') {
    if (!program) return say({ key: 'needProgram' }, true);
    body.program = /^\d+$/.test(program) ? Number(program) : program;
  }
  const label = actionLabel(action, program);
  if (ids.length > 1 && !(await confirmAction(t('confirm', { action: label, n: ids.length }), ids))) return;
  state.busy = true;
  showActions();
  say('');
  for (const room of state.rooms.values()) {
    room.result = ids.includes(room.data.id) ? { pending: true } : null;
    showResult(room);
  }
  setOutcome({ key: 'working' });
  try {
    const data = await api('POST', '/rooms/actions', body);
    let ok = 0;
    for (const r of data.results || []) {
      const room = state.rooms.get(r.room);
      if (r.ok) ok++;
      if (!room) continue;
      room.result = { ok: !!r.ok, message: r.message || '', messages: r.messages || null };
      showResult(room);
    }
    const n = (data.results || []).length;
    setOutcome({ key: ok === n ? 'outcome' : 'outcomeFail', vars: { ok, n, bad: n - ok }, action, program }, ok !== n);
  } catch (e) {
    for (const id of ids) {
      const room = state.rooms.get(id);
      if (room) { room.result = null; showResult(room); }
    }
    if (e.status === 403 && e.data && ROLES.includes(e.data.role)) {
      // The role this token has is below the one named: actions needing it are shown as such from now on.
      const need = ROLES.indexOf(e.data.role);
      state.role = ROLES[Math.max(0, need - 1)];
    }
    setOutcome(e.message, true);
  } finally {
    state.busy = false;
    showActions();
  }
}

// --- Messages ------------------------------------------------------------------------------------------------

function text(m) {
  if (!m) return '';
  if (typeof m === 'string') return m;
  // An action's name follows a language switch.
  if (m.action) return t(m.key, { ...m.vars, action: actionLabel(m.action, m.program) });
  return t(m.key, m.vars);
}

function say(message, error = false) {
  state.message = message ? { message, error } : null;
  const el = $('message');
  el.textContent = state.message ? text(message) : '';
  el.classList.toggle('error', !!error);
}

function setOutcome(message, error = false) {
  state.outcome = message ? { message, error } : null;
  const el = $('outcome');
  el.textContent = text(message);
  el.classList.toggle('error', !!error);
}

function showLive() {
  const el = $('live');
  const shown = state.auth === 'refused' ? 'refused' : state.live;
  el.dataset.state = shown === 'live' ? 'connected' : shown === 'offline' ? 'lost' : shown;
  el.textContent = t(shown);
}

function applyLanguage() {
  document.documentElement.lang = state.lang === 'zh' ? 'zh-CN' : 'en';
  document.title = t('title') + ' · Zorvan';
  document.querySelectorAll('[data-i18n]').forEach((el) => { el.textContent = t(el.dataset.i18n); });
  document.querySelectorAll('[data-i18n-placeholder]').forEach((el) => { el.placeholder = t(el.dataset.i18nPlaceholder); });
  $('lang').textContent = t('langButton');
  showLive();
  showSortDir();
  renderAllRows();
  arrange();
  if (state.message) say(state.message.message, state.message.error);
  if (state.outcome) setOutcome(state.outcome.message, state.outcome.error);
}

// A link such as http://host:8080/venue.html#token=SECRET signs the page in; the token then leaves the
// address bar.
function tokenFromLink() {
  const m = /(?:^#|&)token=([^&]*)/.exec(location.hash);
  if (!m) return;
  state.token = decodeURIComponent(m[1]).trim();
  localStorage.setItem('zorvan.token', state.token);
  history.replaceState(null, '', location.pathname + location.search);
}

function setup() {
  tokenFromLink();
  state.view = loadView();
  $('search').value = state.view.q;
  $('sort').value = state.view.sort;
  $('search').addEventListener('input', () => {
    state.view.q = $('search').value;
    saveView();
    arrange();
  });
  $('sort').addEventListener('change', () => {
    state.view.sort = $('sort').value;
    saveView();
    arrange();
  });
  $('sort-dir').addEventListener('click', () => {
    state.view.desc = !state.view.desc;
    saveView();
    showSortDir();
    arrange();
  });
  $('select-all').addEventListener('change', () => {
    const on = $('select-all').checked;
    for (const id of visibleIds()) {
      if (on) state.selected.add(id);
      else state.selected.delete(id);
      state.rooms.get(id).row.querySelector('input').checked = on;
    }
    showSelection();
  });
  for (const b of document.querySelectorAll('#act button[data-action]')) b.addEventListener('click', () => act(b.dataset.action));
  $('lang').addEventListener('click', () => {
    state.lang = state.lang === 'zh' ? 'en' : 'zh';
    localStorage.setItem('zorvan.lang', state.lang);
    applyLanguage();
  });
  $('token-open').addEventListener('click', askToken);
  $('token-form').addEventListener('submit', () => {
    state.token = $('token-input').value.trim();
    localStorage.setItem('zorvan.token', state.token);
    state.auth = 'unknown';
    state.role = null;
    say('');
    if (state.socket) state.socket.close();
    else listen();
    loadRooms();
  });
  // Ages go on by themselves.
  setInterval(() => {
    for (const room of state.rooms.values())
      if (room.data.last_backup) renderRoom(room);
  }, 30000);
  applyLanguage();
  if (!state.token) askToken();
  else {
    loadRooms();
    listen();
  }
}

document.addEventListener('DOMContentLoaded', setup);
