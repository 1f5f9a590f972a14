// Shared by every DB table script: visibility, the good-road zone (quick-bet
// copies of other tables that must never be clicked), texts and amounts,
// the route, the one main bet panel, the spot map, the chip row, the wallet,
// the table store and the point test that hit-tests the very point to click.
const GOOD_SEL = '.road-list-item, .road-bet-wrapper, .beaArea, .bettingarea, .goodroad, .good-road-bet';
const GOOD_WORDS = ['good-road', 'goodRoad', 'goodroad', 'GoodRoad'];
const clsOf = el => String((el && el.getAttribute && el.getAttribute('class')) || '');
const hasWord = (el, w) => clsOf(el).split(/\s+/).includes(w);
const inGood = el => {
  for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
    if (e.matches && e.matches(GOOD_SEL)) return true;
    const c = clsOf(e);
    if (c && GOOD_WORDS.some(w => c.includes(w))) return true;
  }
  return false;
};
const visible = el => { if (!el) return false; const r = el.getBoundingClientRect(); return r.width > 2 && r.height > 2; };
const usable = el => visible(el) && !inGood(el);
const all = (sel, root) => Array.from((root || document).querySelectorAll(sel)).filter(usable);
const textOf = el => (el ? String(el.textContent || '').replace(/\s+/g, ' ').trim() : '');
const amountOf = t => {
  if (t == null) return null;
  const m = String(t).replace(/[,\s¥￥]/g, '').match(/^([0-9.]+)([kKmMwW万])?/);
  if (!m) return null;
  let v = parseFloat(m[1]);
  if (!isFinite(v)) return null;
  const u = m[2];
  if (u === 'k' || u === 'K') v *= 1e3;
  else if (u === 'm' || u === 'M') v *= 1e6;
  else if (u) v *= 1e4;
  return Math.round(v * 100) / 100;
};
const route = () => {
  const m = location.pathname.match(/^\/egret[^/]*\/game\/(\d+)\/(\d+)/);
  return m ? {type: parseInt(m[1], 10), tid: parseInt(m[2], 10)} : null;
};
const box = el => { const r = el.getBoundingClientRect(); return {x: r.left, y: r.top, w: r.width, h: r.height}; };
const mainPanel = () => {
  const layers = all('.layer-game-bet');
  if (layers.length !== 1) return {err: 'layer_count_' + layers.length};
  const panels = all('.bet-panel', layers[0]).filter(p => !clsOf(p).split(/\s+/).includes('bettingarea'));
  if (panels.length !== 1) return {err: 'panel_count_' + panels.length};
  const panel = panels[0];
  const content = all('ul.bet-panel-content', panel), chipList = all('ul.bet-panel-chip', panel);
  if (content.length !== 1 || chipList.length !== 1) return {err: 'ul_count_' + content.length + '_' + chipList.length};
  return {layer: layers[0], panel, content: content[0], chipList: chipList[0]};
};
const spotMap = mp => {
  const map = {};
  const cells = Array.from(mp.chipList.children).filter(e => e.tagName === 'LI');
  for (const item of Array.from(mp.content.children)) {
    if (!visible(item)) continue;
    const m = clsOf(item).match(/bet-panel-content-item-(\d+)/);
    if (!m) continue;
    const pid = m[1];
    if (map[pid]) { map[pid] = {dup: 1}; continue; }
    const b = box(item);
    let best = null, dist = Infinity;
    for (const li of cells) {
      const c = box(li);
      const d = Math.abs(c.x - b.x) + Math.abs(c.y - b.y) + Math.abs(c.w - b.w) + Math.abs(c.h - b.h);
      if (d < dist) { dist = d; best = li; }
    }
    map[pid] = {item, cell: dist <= 4 ? best : null};
  }
  return map;
};
const mineOf = cell => {
  if (!cell) return 0;
  const v = cell.querySelector('.bet-my-seat-chip-value');
  const a = v ? amountOf(textOf(v)) : null;
  return a == null ? 0 : a;
};
const pathsOf = (mp, pid) => {
  const masks = all('.bet-panel-mask', mp.panel);
  if (masks.length !== 1) return {err: 'mask_count_' + masks.length};
  const paths = Array.from(masks[0].querySelectorAll('path'))
    .filter(p => String(p.getAttribute('pointId') ?? p.getAttribute('pointid')) === String(pid));
  return {mask: masks[0], paths};
};
const chipRow = () => {
  const areas = all('.chips-area');
  if (areas.length !== 1) return {err: 'chips_area_' + areas.length};
  const area = areas[0];
  const chips = [];
  for (const el of all('.chip-item', area)) {
    const m = clsOf(el).match(/Common_PZ_ChIp(\d+)(\s|$)/);
    if (m) chips.push({el, v: parseInt(m[1], 10), active: hasWord(el, 'active')});
  }
  return {area, scroller: area.querySelector('.chip-scroll'), chips};
};
const balance = () => {
  const a = all('.chipWalletGroup .money, .money.is_in_game')[0] || all('.chip-wallet .money, .moneyHead .money')[0];
  return a ? amountOf(textOf(a)) : null;
};
const store = tid => {
  try {
    const m = window.App && window.App.GameTable && window.App.GameTable._gameTableMap;
    return (m && m[tid]) || null;
  } catch (e) {
    return null;
  }
};
const leftOf = t => {
  if (!t || t.countdownEndTime == null) return null;
  const off = (t.serverTime != null && t.clientTime != null) ? t.serverTime - t.clientTime : 0;
  return t.countdownEndTime - (Date.now() + off);
};
const centre = el => {
  const r = el.getBoundingClientRect();
  return {x: Math.round(r.left) + Math.round(Math.round(r.width) / 2), y: Math.round(r.top) + Math.round(Math.round(r.height) / 2)};
};
const refuse = (why, extra) => Object.assign({ok: false, why}, extra || {});
const at = (el, scope) => {
  const {x, y} = centre(el);
  if (x < 1 || y < 1 || x > innerWidth - 1 || y > innerHeight - 1) return refuse('offscreen');
  if (inGood(el)) return refuse('in_goodroad');
  const hit = document.elementFromPoint(x, y);
  const pt = {hx: x, hy: y};
  if (!hit) return refuse('no_hit', pt);
  if (inGood(hit)) return refuse('hit_in_goodroad', pt);
  if (!(hit === el || el.contains(hit))) return refuse('hit_other:' + hit.tagName + '.' + clsOf(hit).slice(0, 40), pt);
  if (scope && !hit.closest(scope)) return refuse('hit_outside_scope', pt);
  return {ok: true, x, y};
};
