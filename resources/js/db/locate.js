// Where to click (ARG: {kind, key}): exactly one usable candidate, never in
// the good-road zone, hit-tested at the very point. Money kinds: cancel,
// spot, chip; navigation kinds: card, nav_all, back.
const kind = ARG.kind, key = ARG.key;
const rt = route();
const inRoom = ['cancel', 'spot', 'chip', 'back'];
if (inRoom.includes(kind) && !rt) return refuse('not_in_room');
if ((kind === 'card' || kind === 'nav_all') && rt) return refuse('not_in_hall');
if (kind === 'cancel') {
  const b = all('.bet-btn.game-bottom-cancel');
  if (b.length !== 1) return refuse('cancel_count_' + b.length);
  if (hasWord(b[0], 'disabled')) return refuse('cancel_disabled');
  return at(b[0], '.bet-btn.game-bottom-cancel');
}
if (kind === 'spot' || kind === 'chip') {
  const mp = mainPanel();
  if (mp.err) return refuse(mp.err);
  if (kind === 'spot') {
    const p = pathsOf(mp, key);
    if (p.err) return refuse(p.err);
    if (p.paths.length !== 1) return refuse('path_count_' + p.paths.length);
    const path = p.paths[0];
    if (clsOf(path).includes('disabled')) return refuse('spot_disabled');
    if (inGood(path)) return refuse('in_goodroad');
    const r = at(path, '.bet-panel-mask');
    if (!r.ok) return r;
    const hit = document.elementFromPoint(r.x, r.y);
    if (hit !== path) return refuse('hit_not_path');
    if (hit.closest('.layer-game-bet') !== mp.layer) return refuse('hit_other_layer');
    const lb = mp.layer.getBoundingClientRect();
    if (r.x < lb.left || r.x > lb.right || r.y < lb.top || r.y > lb.bottom) return refuse('outside_layer');
    const s = spotMap(mp)[String(key)];
    if (!s || s.dup || !s.cell) return refuse('spot_li_missing');
    const cb = s.cell.getBoundingClientRect();
    if (r.x < cb.left || r.x > cb.right || r.y < cb.top || r.y > cb.bottom) return refuse('li_path_mismatch');
    r.cls = clsOf(path);
    return r;
  }
  const cr = chipRow();
  if (cr.err) return refuse(cr.err);
  const found = cr.chips.filter(c => c.v === Number(key));
  if (found.length !== 1) return refuse('chip_count_' + found.length);
  const c = found[0];
  if (c.active) return {ok: true, active: true};
  const test = () => {
    if (cr.scroller) {
      const cb = c.el.getBoundingClientRect(), sb = cr.scroller.getBoundingClientRect();
      if (cb.left < sb.left - 1 || cb.right > sb.right + 1) return refuse('chip_clipped');
    }
    return at(c.el, '.chips-area');
  };
  let r = test();
  if (!r.ok && cr.scroller) {
    const cb = c.el.getBoundingClientRect(), sb = cr.scroller.getBoundingClientRect();
    cr.scroller.scrollLeft += (cb.left - sb.left) - (sb.width - cb.width) / 2;
    r = test();
    r.scrolled = true;
  }
  return r;
}
if (kind === 'card') {
  const cards = all('div.game.isHallGame').filter(c => String(c.id) === String(key));
  if (cards.length !== 1) return refuse('card_count_' + cards.length);
  const card = cards[0];
  const name = card.querySelector('.table-name');
  if (!name || !visible(name)) return refuse('no_name');
  const sc = card.closest('.vue-recycle-scroller');
  if (sc) {
    const cb = card.getBoundingClientRect(), sb = sc.getBoundingClientRect();
    if (cb.top < sb.top || cb.bottom > sb.bottom) return refuse('card_clipped');
  }
  const bet = Array.from(card.querySelectorAll('*')).some(e => {
    const c = clsOf(e);
    return c.includes('bet-panel') || c.includes('chip-item') || (e.matches && e.matches('.bet-btn'));
  });
  if (bet) return refuse('card_has_bet_ui');
  const r = at(name, 'div.game.isHallGame');
  if (r.ok) r.name = textOf(name);
  return r;
}
if (kind === 'nav_all') {
  const tabs = all('.icon-nav-item').filter(t => textOf(t).startsWith('全部游戏'));
  if (tabs.length !== 1) return refuse('nav_count_' + tabs.length);
  if (hasWord(tabs[0], 'active')) return {ok: true, active: true};
  return at(tabs[0], '.icon-nav-item');
}
if (kind === 'back') {
  const heads = all('.game-header');
  if (heads.length !== 1) return refuse('header_count_' + heads.length);
  const backs = all('.back-wrap', heads[0]);
  if (backs.length !== 1) return refuse('back_count_' + backs.length);
  return at(backs[0], '.game-header');
}
return refuse('bad_kind');
