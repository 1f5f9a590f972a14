// The point to press on one control of the table, or why not. ARG: {kind,
// key}. Exactly one visible, enabled candidate; the centre of its box must
// be on screen and the element there must belong to it; that element and
// its ancestors must carry no forbidden test id. Answers {ok, x, y} (with
// `active` for a chip already selected) or {ok: false, why}.
const kind = ARG && ARG.kind;
const key = ARG && ARG.key != null ? String(ARG.key) : '';
const W = window.innerWidth, H = window.innerHeight;
const BAD = ['lobby', 'menu', 'cashier', 'deposit', 'settings', 'chat', 'history', 'help', 'autoplay', 're-bet',
             'rebet', 'double-bet', 'cashout', 'deal_now', 'deal-now', 'exit', 'fullscreen', 'full-screen', 'nav-',
             'prive', 'super-button', 'statistics', 'volume', 'quick-guide', 'live-support'];
const fail = why => ({ok: false, why});
// accept(top): true to accept, false (or a reason) to refuse the element at the point
const hit = (el, accept) => {
  const r = el.getBoundingClientRect();
  const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
  if (x < 1 || y < 1 || x > W - 1 || y > H - 1) return fail('offscreen');
  const top = document.elementFromPoint(x, y);
  if (!top) return fail('no_hit');
  const verdict = accept ? accept(top) : (top === el || el.contains(top));
  if (verdict !== true) return fail(typeof verdict === 'string' ? verdict : 'hit_other:' + (tidOf(top) || top.tagName.toLowerCase()));
  let n = top;
  for (let i = 0; n && i < 14; i++, n = n.parentElement) {
    const id = tidOf(n).toLowerCase();
    if (id && BAD.some(w => id.indexOf(w) >= 0)) return fail('bad_testid:' + tidOf(n));
  }
  return {ok: true, x, y};
};
// walks from the element at the point up to the body: rule(node) answers
// true (accept), a refusal text, or undefined (go on)
const walk = rule => top => {
  for (let n = top; n && n !== document.body && n !== document.documentElement; n = n.parentElement) {
    const v = rule(n);
    if (v === true) return true;
    if (typeof v === 'string') return v;
  }
  return 'hit_other:' + (tidOf(top) || top.tagName.toLowerCase());
};
const largest = list => list.reduce((a, b) => {
  const ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect();
  return rb.width * rb.height > ra.width * ra.height ? b : a;
});

if (kind === 'chip') {
  const found = TIDS('chip-stack-value-' + key).filter(b => {
    if (b.tagName !== 'BUTTON' || !visible(b) || inside(b, 'revolver-chip-stack-drawer')) return false;
    const r = b.getBoundingClientRect();
    return r.left >= 0 && r.top >= 0 && r.right <= W && r.bottom <= H;
  });
  if (found.length !== 1) return fail('chip_count_' + found.length);
  const b = found[0];
  if (disabled(b)) return fail('chip_disabled');
  const res = hit(b);
  const ring = b.querySelector('[data-testid="' + CSS.escape('chip-stack-value-' + key + '-ring') + '"]');
  if (res.ok && ring && ring.getBoundingClientRect().height > 2) res.active = true;
  return res;
}
if (kind === 'seat' || kind === 'behind') {
  const k = parseInt(key, 10);
  if (!/^[0-6]$/.test(key)) return fail('bad_seat');
  const sid = (kind === 'seat' ? 'mainbet_' : 'bh_') + (k + 1);
  const box = TID('seat_' + (k + 1));
  const spots = TIDS(sid).filter(visible);
  let spot = null;
  if (spots.length === 1) spot = spots[0];
  else if (spots.length > 1) {
    const virt = kind === 'seat' ? spots.filter(s => inside(s, 'virtual-bet-spot')) : [];
    const inBox = box ? spots.filter(s => box.contains(s)) : [];
    if (virt.length === 1) spot = virt[0];
    else if (inBox.length === 1) spot = inBox[0];
    else spot = largest(spots);
  }
  if (!spot) return fail(sid + '_count_' + spots.length);
  return hit(spot, top => {
    const onChip = inside(top, 'ghost-chip') || inside(top, 'ghostChip') || inside(top, 'chip');
    return walk(n => {
      const id = tidOf(n);
      if (/^(pp_|21\+3_|two-one-icon)/.test(id)) return 'hit_other:' + id;
      if (kind === 'seat' && id.indexOf('bh_') === 0) return 'hit_other:' + id;
      if (kind === 'behind' && (id.indexOf('mainbet_') === 0 || id.indexOf('mainbetSeat_') === 0)) return 'hit_other:' + id;
      if (n === spot) return true;
      if (kind === 'seat' && (id === 'mainbetSeat_' + (k + 1) || id === 'virtual-bet-spot')) return true;
      if (n === box) return kind === 'seat' && onChip ? true : 'hit_other:' + (tidOf(top) || top.tagName.toLowerCase());
      return undefined;
    })(top);
  });
}
if (kind === 'main') {
  if (!IS_ONE) return fail('not_one');
  const spots = TIDS('bet-spot-101').filter(visible);
  if (spots.length !== 1) return fail('main_count_' + spots.length);
  const spot = spots[0];
  return hit(spot, walk(n => {
    const id = tidOf(n);
    if ((id.indexOf('bet-spot-') === 0 && id !== 'bet-spot-101') || id.indexOf('sidebet') === 0) return 'hit_other:' + id;
    if (n === spot) return true;
    return undefined;
  }));
}
if (kind === 'decision' || kind === 'insurance') {
  const keys = kind === 'decision' ? ['hit', 'stand', 'double', 'split'] : ['yes', 'no'];
  if (keys.indexOf(key) < 0) return fail(kind === 'decision' ? 'bad_decision' : 'bad_insurance');
  const cash = TID('onebj-cashout-button');
  const cands = (IS_ONE ? Array.from(document.querySelectorAll('[data-id="' + CSS.escape(key) + '"][data-disabled]'))
                        : TIDS('decision-button-clickable').filter(e => e.getAttribute('data-id') === key))
      .filter(e => visible(e) && !(cash && cash.contains(e)));
  if (cands.length !== 1) return fail('decision_count_' + cands.length);
  const el = cands[0];
  if (IS_ONE ? el.getAttribute('data-disabled') === 'true' : disabled(el)) return fail('decision_disabled');
  return hit(el);
}
if (kind === 'undo') {
  const el = TID('undo-button');
  if (!el || !visible(el)) return fail('no_undo');
  if (disabled(el)) return fail('undo_disabled');
  return hit(el);
}
if (kind === 'popup_close') {
  const pop = TIDS('popup').find(visible);
  if (!pop) return fail('no_popup');
  // the inactivity pop-up means the session is over; it is never closed
  if (TID('inactivity-popup-title')) return fail('inactivity_popup');
  const close = pop.querySelector('[data-testid="popup-close"]') || pop.querySelector('[data-testid="icon-Close"]') ||
                Array.from(pop.querySelectorAll('svg')).find(s => String(s.id || '').indexOf('close_') === 0);
  if (!close || !visible(close)) return fail('no_close');
  return hit(close, top => pop.contains(top));
}
return fail('bad_kind');
