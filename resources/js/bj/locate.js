// Finds the one element a click is meant for and proves that a click at its
// centre lands on it: ARG = {kind, key, bb: [bet-behind role names]}.
// Answers {ok, x, y, active?, pick?} or {ok: false, why}; null off a table screen.
if (!BJ.screen()) return null;
const {R, all, visible, disabled, text, roleOf, doc, win} = BJ;
const FORBID = /(lobby|plus-table|multi|cashier|deposit|setting|chat|video|history|help|menu|fullscreen|exit|close|stat|sound|volume|quality|home)/i;
const BAD_TEXT = /(lobby|로비|\+\s*table|multiplay|cashier|deposit|입금|settings)/i;
const no = (why) => ({ok: false, why});
const page = (x, y, extra) => Object.assign({ok: true, x: Math.round(x + BJ.offX), y: Math.round(y + BJ.offY)}, extra || {});
const off = (x, y) => x < 1 || y < 1 || x > win.innerWidth - 1 || y > win.innerHeight - 1;
const canvasHit = (h) => h.tagName === 'CANVAS' || roleOf(h) === 'canvasLayout';
const other = (h) => 'hit_other:' + h.tagName.toLowerCase() + '.' + (roleOf(h) || BJ.cls(h).slice(0, 20));
const test = (E, o) => {
  o = o || {};
  const b = E.getBoundingClientRect();
  const x = Math.round(b.left + b.width / 2), y = Math.round(b.top + b.height / 2);
  if (off(x, y)) return no('offscreen');
  const H = doc.elementFromPoint(x, y);
  if (!H) return no('no_hit');
  let hit = H === E || E.contains(H) || H.contains(E);
  if (!hit && o.overlay && H.closest('[data-role^="inactivity"]')) hit = true;
  if (!hit && o.canvas && canvasHit(H)) hit = true;
  if (!hit) return no(other(H));
  let el = H;
  for (let i = 0; el && el.nodeType === 1 && i < 14; i++, el = el.parentElement) {
    const r = roleOf(el);
    if (r && FORBID.test(r) && !/^(hit|stand|double|split)/i.test(r)) return no('bad_role:' + r);
  }
  if (BAD_TEXT.test(text(E))) return no('bad_text');
  return page(x, y);
};
const oneOf = (list, name) => {
  const v = list.filter(visible);
  if (v.length !== 1) return no(name + '_count_' + v.length);
  if (disabled(v[0])) return no(name + '_disabled');
  return test(v[0]);
};
const seatPoint = (n, refusal) => {
  const a = R('bjSeatAnchor' + n);
  if (!a) {
    const seat = R('bjSeat' + n);
    if (seat && visible(seat)) return test(seat, {canvas: true});
    return no(refusal);
  }
  const b = a.getBoundingClientRect();
  const x = Math.round(b.left), y = Math.round(b.top);
  if (off(x, y)) return no('offscreen');
  const H = doc.elementFromPoint(x, y);
  if (!H) return no('no_hit');
  const ok = H === a || a.contains(H) || H.contains(a) || canvasHit(H) || /^bjSeat|seat-|bet/.test(roleOf(H));
  return ok ? page(x, y) : no(other(H));
};
const outsideSkip = (el, skip) => !skip.some((f) => f(el));
const dropContainers = (list) => list.filter((a) => !list.some((b) => b !== a && a.contains(b)));
const kind = ARG.kind, key = ARG.key === null || ARG.key === undefined ? '' : String(ARG.key);
if (kind === 'chip') {
  const want = parseFloat(key);
  const chips = all('[data-role="chip"]').filter((el) => {
    const v = BJ.chipValue(el);
    return v !== null && Math.abs(v - want) < 0.0001;
  });
  const vis = chips.filter(visible);
  if (vis.length !== 1) return no('chip_count_' + vis.length);
  if (BJ.chipDisabled(vis[0])) return no('chip_disabled');
  if (String(vis[0].getAttribute('data-state') || '').toLowerCase().includes('select')) return {ok: true, active: true};
  return test(vis[0]);
}
if (kind === 'spot') {
  if (/^\d$/.test(key)) return seatPoint(key, 'no_anchor');
  const bb = key.match(/^bb(\d)$/);
  if (bb) {
    let el = null;
    for (const r of ARG.bb || []) {
      el = R(String(r).replace('#', bb[1]));
      if (el) break;
    }
    if (!el || !visible(el)) return no('no_bet_behind');
    if (disabled(el)) return no('bet_behind_disabled');
    return test(el, {canvas: true});
  }
  const area = R('bet-area-container');
  if (!area) return no('no_bet_area');
  let list = Array.from(area.querySelectorAll('[data-role="' + CSS.escape(key) + '"]')).filter(visible).filter((el) => {
    const up = el.parentElement;
    if (!up) return true;
    if (up.closest('[data-role="chips-tower"]') || up.closest('[data-role^="main-chip-hand"]')) return false;
    if (up.closest('[data-role^="' + CSS.escape(key + '-chip') + '"]')) return false;
    return true;
  });
  let how = 'inner';
  if (list.length > 1) {
    const direct = list.filter((el) => el.parentElement === area);
    if (direct.length) list = direct;
  }
  if (list.length > 1) {
    list.sort((a, b) => {
      const ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect();
      return rb.width * rb.height - ra.width * ra.height;
    });
    list = [list[0]];
  }
  if (!list.length) return no('spot_count_0');
  if (disabled(list[0])) return no('spot_disabled');
  if (list[0].parentElement === area) how = 'direct';
  const r = test(list[0]);
  if (r.ok) {
    const b = list[0].getBoundingClientRect();
    r.pick = how + ' ' + Math.round(b.width) + 'x' + Math.round(b.height);
  }
  return r;
}
if (kind === 'seat') return seatPoint(key, 'no_seat');
if (kind === 'undo') return oneOf([R('undo-button')].filter(Boolean), 'undo');
if (kind === 'play') {
  const p = R('play-button');
  if (!p || !visible(p)) return no('no_play');
  return test(p, {overlay: true});
}
const skipAreas = (el) => !!el.closest('[data-role*="chip"], [data-role*="betting-grid"], [data-role="undo-button"], ' +
                                         '[data-role="double-button"], [data-role="bet-area-container"]');
if (kind === 'decision') {
  const esc = key.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const re = new RegExp('(^|[-_ ])' + esc + '([-_ ]|$)', 'i');
  let c = all('[data-role]').filter((el) => {
    const r = roleOf(el);
    return re.test(r) && !/chip|bet|area|label|icon|text|svg|pre-decision|animation/i.test(r) && r !== 'double-button' &&
           !skipAreas(el);
  });
  if (!c.length) {
    const ko = {hit: '히트', stand: '스탠드', double: '더블', split: '스플릿', surrender: '서렌더'}[key];
    c = all('button, [role="button"]').filter((el) => {
      const t = text(el).toLowerCase();
      return (t === key || (ko && t === ko)) && !skipAreas(el);
    });
  }
  c = dropContainers(c.filter(visible));
  if (c.length > 1) {
    const panel = R('decision-panel');
    const inPanel = panel ? c.filter((el) => panel.contains(el)) : [];
    if (inPanel.length === 1) c = inPanel;
    else {
      const outPre = c.filter((el) => !el.closest('[data-role*="pre-decision"]'));
      if (outPre.length === 1) c = outPre;
    }
  }
  const r = oneOf(c, 'decision_' + key);
  if (r.ok) {
    const roles = [];
    for (let el = c[0]; el && el.nodeType === 1 && roles.length < 6; el = el.parentElement) {
      const ro = roleOf(el);
      if (ro) roles.push(ro);
    }
    r.pick = roles.join('<');
  }
  return r;
}
if (kind === 'insurance') {
  const want = key === 'yes' ? /(yes|accept|insure)/i : /(no|decline|reject)/i;
  let c = all('[data-role]').filter((el) => /insur/i.test(roleOf(el)) && want.test(roleOf(el)));
  if (!c.length) c = all('button, [role="button"]').filter((el) => want.test(text(el)) && text(el).length < 12);
  c = dropContainers(c.filter(visible));
  return oneOf(c, 'insurance_' + key);
}
return no('bad_kind');
