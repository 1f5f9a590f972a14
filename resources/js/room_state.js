const v = Q('[data-role^="current-view"]');
const st = Q('[data-role="status-text"]');
const bal = Q('[data-role*="balance" i]');
const tot = Q('[data-role="total-bet-label-value"]');
const road = Q('[data-role="Bead-road"]');
const bead = [];
if (road) for (const c of QA('[data-role="roadItem"]', road)) {
  const t = clean(c.textContent);
  if (t === 'P' || t === 'B' || t === 'T') bead.push(t);
}
const chips = [];
for (const c of QA('[data-role="chip"]')) {
  const b = box(c);
  if (b.w < 8 || b.h < 8) continue;
  const lv = Q('[data-role="chip-value"]', c);
  const one = {label: lv ? clean(lv.textContent) : '', x: b.x, y: b.y};
  if (c.closest('[data-role^="bet-spot-"]')) one.in_spot = true;
  chips.push(one);
}
const spots = {}, spotMoney = {};
for (const side of ['Player', 'Banker', 'Tie']) {
  const el = Q('[data-role="bet-spot-' + side + '"]');
  if (!el) continue;
  const b = box(el);
  if (b.w >= 4) spots[side] = {x: b.x, y: b.y};
  // The money on the spot, as the room writes it; an empty spot holds 0.
  const cv = Q('[data-role="chip-value"]', el);
  const money = cv ? shortAmount(cv.textContent) : 0;
  if (money != null) spotMoney[side] = money;
}
const balText = bal ? clean(bal.textContent) : null;
return {
  view: v ? v.getAttribute('data-role').replace(/^current-view-/, '') : null,
  status: st ? clean(st.textContent) : null,
  balance_text: balText,
  balance: numOf(balText),
  total_bet: tot ? numOf(tot.textContent) : null,
  bead,
  chips,
  spots,
  spot_money: spotMoney,
  bet_open: !!(Q('[data-role="timer-content"]') || Q('[data-role="circle-timer"]')),
};
