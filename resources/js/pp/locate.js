// The point to click on one money control of the room, or why not: exactly
// one candidate, a point of it whose topmost element is the candidate
// itself, no forbidden test id on that element or its ancestors, no
// forbidden text. ARG: {kind, key}. Null outside the room frame.
if (!IN_ROOM) return null;
const W = window.innerWidth, H = window.innerHeight;
const FRACTIONS = [[0.5, 0.5], [0.3, 0.7], [0.3, 0.3], [0.7, 0.7], [0.7, 0.3], [0.5, 0.8], [0.5, 0.2], [0.2, 0.5]];
const at = el => {
  if (badText(textOf(el))) return {ok: false, why: 'bad_text'};
  const r = el.getBoundingClientRect();
  let first = null;
  for (const [fx, fy] of FRACTIONS) {
    const x = Math.round(r.left + r.width * fx), y = Math.round(r.top + r.height * fy);
    let why = null;
    if (x < 1 || y < 1 || x > W - 1 || y > H - 1) why = 'offscreen';
    else {
      const top = document.elementFromPoint(x, y);
      if (!top) why = 'no_hit';
      else if (top !== el && !el.contains(top)) why = 'hit_other:' + top.tagName.toLowerCase() + '.' +
          String(typeof top.className === 'string' ? top.className : '').slice(0, 30);
      else {
        let n = top;
        for (let i = 0; n && i < 12; i++, n = n.parentElement) {
          const id = n.getAttribute && n.getAttribute('data-testid');
          if (badTestid(id)) return {ok: false, why: 'bad_testid:' + id};
        }
        return {ok: true, x, y};
      }
    }
    if (!first) first = why;
  }
  return {ok: false, why: first || 'no_point'};
};
const kind = ARG && ARG.kind, key = ARG && ARG.key != null ? String(ARG.key) : '';
if (kind === 'spot') {
  const id = {P: 'leftBetTextRoot', B: 'rightBetTextRoot', T: 'centerTopBet'}[key];
  const all = id ? document.querySelectorAll('[id="' + id + '"]') : [];
  if (!all.length) return {ok: false, why: 'no_spot'};
  if (all.length > 1) return {ok: false, why: 'spot_dup'};
  const el = all[0];
  if (!visible(el)) return {ok: false, why: 'spot_hidden'};
  if (disabled(el)) return {ok: false, why: 'spot_disabled'};
  return at(el);
}
if (kind === 'chip') {
  const found = Array.from(document.querySelectorAll('button[data-testid="chip-stack-value-' + CSS.escape(key) + '"]'))
      .filter(b => {
        if (!visible(b) || inDrawer(b)) return false;
        const r = b.getBoundingClientRect();
        return r.right > 0 && r.bottom > 0 && r.left < W && r.top < H;
      });
  if (found.length !== 1) return {ok: false, why: 'chip_count_' + found.length};
  const b = found[0];
  if (disabled(b)) return {ok: false, why: 'chip_disabled'};
  if (ringUp(b, key)) return {ok: true, active: true};
  return at(b);
}
if (kind === 'undo') {
  const el = TID('undo-button');
  if (!el || !visible(el)) return {ok: false, why: 'no_undo'};
  if (disabled(el)) return {ok: false, why: 'undo_disabled'};
  return at(el);
}
if (kind === 'confirm') {
  let el = null;
  for (const id of CONFIRM_IDS) {
    const c = TID(id);
    if (c && visible(c)) { el = c; break; }
  }
  if (!el) return {ok: false, why: 'no_confirm'};
  if (disabled(el)) return {ok: false, why: 'confirm_disabled'};
  return at(el);
}
return {ok: false, why: 'bad_kind'};
