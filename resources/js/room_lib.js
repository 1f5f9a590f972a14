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
// An amount written in short form ("2,000", "1.5K", "2M"); null when it
// does not read as a number.
const shortAmount = t => {
  if (t == null) return null;
  const m = clean(t).replace(/,/g, '').match(/([0-9.]+)\s*([kKmM])?/);
  if (!m) return null;
  let v = parseFloat(m[1]);
  if (!isFinite(v)) return null;
  if (m[2] === 'k' || m[2] === 'K') v *= 1000;
  if (m[2] === 'm' || m[2] === 'M') v *= 1000000;
  return v;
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
