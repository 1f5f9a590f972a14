// Shared helpers of the room scripts (the body of one function; ARG holds
// the caller's JSON value). Points are answered in the coordinates of the
// game-frame target: the offsets of the nested frames are added, so a click
// lands where the element was measured.
const Q = (s, r) => (r || document).querySelector(s);
const QA = (s, r) => Array.from((r || document).querySelectorAll(s));
const clean = t => (t == null ? null : String(t).replace(/[\u2066-\u2069\u200e\u200f]/g, '').trim());
const numOf = t => {
  if (t == null) return null;
  const s = clean(t).replace(/[^0-9.]/g, '');
  if (!s) return null;
  const v = parseFloat(s);
  return isFinite(v) ? v : null;
};
const OFF = (() => {
  let x = 0, y = 0;
  try {
    let w = window;
    while (w.frameElement) {
      const f = w.frameElement, r = f.getBoundingClientRect(), cs = w.parent.getComputedStyle(f);
      x += r.left + f.clientLeft + (parseFloat(cs.paddingLeft) || 0);
      y += r.top + f.clientTop + (parseFloat(cs.paddingTop) || 0);
      w = w.parent;
    }
  } catch (e) {}
  return {x, y};
})();
const box = el => {
  const r = el.getBoundingClientRect();
  return {x: Math.round(r.left + r.width / 2 + OFF.x), y: Math.round(r.top + r.height / 2 + OFF.y), w: r.width, h: r.height};
};
