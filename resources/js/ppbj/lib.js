// Shared helpers of the Pragmatic blackjack scripts (the body of one
// function; ARG holds the caller's JSON value). They run in the dedicated
// tab's top frame and main world, where the game's store lives.
const PATH = location.pathname;
const IS_ROOM = /^\/desktop\/(blackjack|speedblackjack|oneblackjack)/.test(PATH);
const IS_ONE = /^\/desktop\/oneblackjack/.test(PATH);
const TID = id => document.querySelector('[data-testid="' + CSS.escape(id) + '"]');
const TIDS = id => Array.from(document.querySelectorAll('[data-testid="' + CSS.escape(id) + '"]'));
const tidOf = el => (el && el.getAttribute && el.getAttribute('data-testid')) || '';
const visible = el => {
  if (!el || !el.getBoundingClientRect) return false;
  const r = el.getBoundingClientRect();
  return r.width > 2 && r.height > 2;
};
const textOf = el => (el ? String(el.textContent || '').replace(/\s+/g, ' ').trim() : '');
const clsOf = el => {
  const c = el && el.className;
  if (!c) return '';
  return typeof c === 'string' ? c : String(c.baseVal || '');
};
const disabled = el => {
  if (!el) return true;
  if (el.disabled) return true;
  if (el.getAttribute('data-disabled') === 'true' || el.getAttribute('aria-disabled') === 'true') return true;
  if (/disabled|inactive/i.test(clsOf(el))) return true;
  try {
    if (parseFloat(getComputedStyle(el).opacity) < 0.35) return true;
  } catch (e) {}
  return false;
};
const inside = (el, testid) => {
  for (let n = el; n; n = n.parentElement) if (tidOf(n) === testid) return true;
  return false;
};
