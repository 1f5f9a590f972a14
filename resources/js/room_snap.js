const big = (el, n) => { if (!el) return false; const r = el.getBoundingClientRect(); return r.width > n && r.height > n; };
// The total, and the smallest step its text can show: a display in thousands
// ("6.6K") reads as money and shows steps of 100.
const tot = Q('[data-role="total-bet-label-value"]');
let total = tot ? numOf(tot.textContent) : null, totalStep = null;
if (total != null) {
  const text = clean(tot.textContent);
  const digits = text.replace(/[^0-9.]/g, '');
  const dot = digits.lastIndexOf('.');
  const unit = (text.match(/[0-9.]\s*([kKmM])\s*$/) || [])[1];
  const mult = unit === 'k' || unit === 'K' ? 1000 : unit ? 1000000 : 1;
  totalStep = Math.pow(10, dot < 0 ? 0 : -(digits.length - dot - 1)) * mult;
  total = Math.round(total * mult * 100) / 100;
}
const ub = Q('[data-role="undo-button"]');
let undoPos = null;
if (ub && ub.getBoundingClientRect().width > 2) { const b = box(ub); undoPos = {x: b.x, y: b.y}; }
const open = ['timer-content', 'circle-timer', 'footer-circle-timer'].some(r => big(Q('[data-role="' + r + '"]'), 2));
const spots = {};
for (const side of ['Player', 'Banker', 'Tie']) {
  const el = Q('[data-role="bet-spot-' + side + '"]');
  const cv = el ? Q('[data-role="chip-value"]', el) : null;
  spots[side] = cv ? shortAmount(cv.textContent) : null;
}
const chips = [];
for (const c of QA('[data-role="chip"]')) {
  if (c.closest('[data-role^="bet-spot-"]')) continue;
  const b = box(c);
  if (b.w < 8 || b.h < 8) continue;
  const lv = Q('[data-role="chip-value"]', c);
  chips.push({label: lv ? clean(lv.textContent) : '', x: b.x, y: b.y});
}
return {total, total_step: totalStep, undo: big(ub, 2), undo_pos: undoPos, open, spots, chips};
