// One reading of the Pragmatic room: wallet, timer, spots, chips, buttons and
// the state words. Null outside the room frame.
if (!IN_ROOM) return null;
const q = new URLSearchParams(location.search);
let code = q.get('table_id');
if (!code && String(window.name || '').indexOf('launcher-') === 0) code = window.name.slice('launcher-'.length);
const walletAmount = (wideId, mobileId) => {
  let el = TID(wideId);
  if (!el) {
    const box = TID(mobileId);
    el = box ? box.querySelector('[data-testid="wallet-mobile-value"]') : null;
  }
  return el;
};
const balEl = walletAmount('wallet-balance-value', 'wallet-mobile-balance');
const totEl = walletAmount('wallet-total-bet-value', 'wallet-mobile-total-bet');
const timerEl = TID('round-timer');
const timer = timerEl ? textOf(timerEl).slice(0, 20) : null;
let cd = null;
const cds = Array.from(document.querySelectorAll('[data-testid^="timer-countdown-"]')).filter(visible);
for (const el of cds) {
  const m = el.getAttribute('data-testid').match(/(\d+)$/);
  if (m) { cd = parseInt(m[1], 10); break; }
}
if (!cds.length && timer && /^\d+$/.test(timer)) cd = parseInt(timer, 10);
const spots = {};
for (const [k, id] of [['P', 'leftBetTextRoot'], ['B', 'rightBetTextRoot'], ['T', 'centerTopBet']]) {
  const el = document.getElementById(id);
  spots[k] = el && visible(el) ? Object.assign(boxOf(el), {dis: disabled(el), txt: textOf(el).slice(0, 40), mine: null})
                               : null;
}
const chips = [];
let clipped = false;
for (const b of document.querySelectorAll('button[data-testid^="chip-stack-value-"]')) {
  const m = b.getAttribute('data-testid').match(CHIP_RE);
  if (!m || inDrawer(b)) continue;
  const bx = boxOf(b);
  const clip = bx.y > window.innerHeight - 1;
  if (clip) clipped = true;
  chips.push(Object.assign(bx, {v: parseFloat(m[1]), dis: disabled(b) || !visible(b), sel: ringUp(b, m[1]), clip}));
}
const toastEl = TID('toast');
const btns = [];
for (const el of document.querySelectorAll('[data-testid]')) {
  const id = el.getAttribute('data-testid');
  if (/button|btn/i.test(id) && visible(el)) btns.push(id);
  if (btns.length >= 40) break;
}
const undoEl = TID('undo-button');
let confirm = null;
for (const id of CONFIRM_IDS) {
  const el = TID(id);
  if (el && visible(el)) confirm = id;
}
const text = String(document.body ? document.body.innerText || '' : '').replace(/\s+/g, ' ').trim();
const words = /(베팅\s*(?:가능|마감|시작|종료)[^\n]{0,12}|PLACE YOUR BETS?|BETS? CLOSED|NO MORE BETS|세션 만료[^\n]{0,10}|재연결|RECONNECT[^\n]{0,10}|session expired)/i;
const mm = String(document.body ? document.body.innerText || '' : '').match(words);
return {
  path: location.pathname, t: Date.now(), ok: true, code: code || null,
  gid: TID('game-header-game-id') ? textOf(TID('game-header-game-id')) : null,
  bal: balEl ? amountOf(textOf(balEl)) : null, bal_txt: balEl ? textOf(balEl).slice(0, 24) : '',
  total: totEl ? amountOf(textOf(totEl)) : null,
  timer, cd, spots, chips, chips_clipped: clipped,
  toast: toastEl ? textOf(toastEl).slice(0, 80) : null, btns,
  has_lobby_btn: !!TID('lobby-button'),
  undo: !!(undoEl && visible(undoEl) && !disabled(undoEl)),
  confirm, msg: mm ? mm[0].slice(0, 30) : null, text: text.slice(0, 240),
  n: document.getElementsByTagName('*').length,
};
