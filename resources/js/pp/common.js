// Shared helpers of the Pragmatic room scripts (the body of one function;
// ARG holds the caller's JSON value). Every room script answers null unless
// it runs in the room frame itself (path "/desktop/baccarat/"); points are
// in that frame's own coordinates.
const IN_ROOM = location.pathname.indexOf('/desktop/baccarat/') === 0;
const TID = id => document.querySelector('[data-testid="' + CSS.escape(id) + '"]');
const visible = el => {
  if (!el) return false;
  const r = el.getBoundingClientRect();
  return r.width > 2 && r.height > 2;
};
const boxOf = el => {
  const r = el.getBoundingClientRect();
  return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
          w: Math.round(r.width), h: Math.round(r.height)};
};
const textOf = el => (el ? String(el.textContent || '').replace(/\s+/g, ' ').trim() : '');
const amountOf = t => {
  if (t == null) return null;
  const s = String(t).replace(/[,\s$€£¥₩]/g, '');
  const m = s.match(/-?\d+(?:\.\d+)?/);
  return m ? parseFloat(m[0]) : null;
};
const disabled = el => {
  if (!el) return true;
  if (el.disabled || el.hasAttribute('disabled') || el.getAttribute('aria-disabled') === 'true') return true;
  const cls = String(el.className && el.className.baseVal !== undefined ? el.className.baseVal : el.className || '');
  if (/disabled|inactive/i.test(cls)) return true;
  return parseFloat(getComputedStyle(el).opacity) < 0.35;
};
const BAD_IDS = ['lobby', 'multi', 'table-add', 'add-table', 'cashier', 'deposit', 'settings', 'chat', 'video',
                 'history', 'rebet', 're-bet', 'double', 'help', 'menu', 'fullscreen', 'exit', 'close'];
const badTestid = id => {
  if (!id) return false;
  const s = String(id).toLowerCase();
  return BAD_IDS.some(w => s.indexOf(w) >= 0);
};
const badText = t => {
  const s = String(t || '').toLowerCase();
  if (/\+\s*테이블/.test(s)) return true;
  return ['멀티플레이', 'multiplay', 'multi play', '테이블 추가', 'add table', 'cashier', '입금', 'deposit', 'lobby', '로비']
      .some(w => s.indexOf(w) >= 0);
};
const DRAWER = 'revolver-chip-stack-drawer';
const inDrawer = el => !!(el && el.closest('[data-testid="' + DRAWER + '"]'));
const CHIP_RE = /^chip-stack-value-([0-9.]+)$/;
const ringUp = (chip, v) => {
  const ring = chip.querySelector('[data-testid="chip-stack-value-' + CSS.escape(v) + '-ring"]');
  if (ring && ring.getBoundingClientRect().height > 2) return true;
  return chip.getAttribute('aria-pressed') === 'true';
};
const CONFIRM_IDS = ['confirm-button', 'confirm-bet-button', 'bet-confirm-button'];
