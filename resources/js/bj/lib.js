// Shared by the Evolution blackjack page scripts. They run in the dedicated
// tab's top page and reach into its first iframe (same origin), which holds
// the game screen. Points are answered in the top page's coordinates.
const BJ = (() => {
  let F = null;
  try {
    const fr = document.querySelector('iframe');
    if (fr && fr.contentDocument && fr.contentWindow) F = fr;
  } catch (e) {
    F = null;
  }
  const doc = F ? F.contentDocument : null;
  const win = F ? F.contentWindow : null;
  const box = F ? F.getBoundingClientRect() : null;
  const offX = box ? box.left + (F.clientLeft || 0) : 0;
  const offY = box ? box.top + (F.clientTop || 0) : 0;
  const roleOf = (el) => (el && el.getAttribute && el.getAttribute('data-role')) || '';
  const R = (role) => (doc ? doc.querySelector('[data-role="' + CSS.escape(role) + '"]') : null);
  const all = (sel) => (doc ? Array.from(doc.querySelectorAll(sel)) : []);
  const visible = (el) => {
    if (!el || !el.getBoundingClientRect) return false;
    const r = el.getBoundingClientRect();
    return r.width > 2 && r.height > 2;
  };
  const cls = (el) => {
    const c = el && el.className;
    if (!c) return '';
    return typeof c === 'string' ? c : (c.baseVal || '');
  };
  const disabled = (el) => {
    if (!el) return true;
    if (el.disabled || el.hasAttribute('disabled')) return true;
    if (el.getAttribute('aria-disabled') === 'true') return true;
    const ds = String(el.getAttribute('data-state') || '').toLowerCase();
    if (ds.includes('disabled') || ds.includes('inactive')) return true;
    const c = cls(el).toLowerCase();
    if (c.includes('disabled') || c.includes('inactive')) return true;
    try {
      if (parseFloat(win.getComputedStyle(el).opacity) < 0.35) return true;
    } catch (e) {}
    return false;
  };
  const text = (el) => (el ? String(el.innerText || el.textContent || '').replace(/\s+/g, ' ').trim() : '');
  const amount = (t) => {
    const s = String(t || '').replace(/[,\s$€£¥₩]/g, '');
    const m = s.match(/-?\d+(\.\d+)?/);
    return m ? parseFloat(m[0]) : null;
  };
  const cards = (el) => {
    if (!el) return [];
    const out = [];
    el.querySelectorAll('[data-role^="card-"]').forEach((c) => {
      const code = roleOf(c).slice(5);
      if (!code || /^\d+$/.test(code) || code.includes('back-of-card')) return;
      out.push(code);
    });
    return out;
  };
  // null: no blackjack table screen; else {kind} with kind "inf", "seat" or null.
  const screen = () => {
    if (!String(location.hash || '').includes('category=blackjack') || !doc || !win) return null;
    const inf = !!(R('bet-area-container') || R('firstHand-cards') || R('dealer-virtual-cards'));
    const seat = !!(R('bjSeats') || R('bjSeat0') || R('canvasLayout'));
    if (!inf && !seat && !R('status-text')) return null;
    return {kind: inf ? 'inf' : seat ? 'seat' : null};
  };
  const chipValue = (el) => {
    const v = el.querySelector('[data-role="chip-value"]');
    let a = amount(text(v));
    if (a === null) a = amount(text(el));
    return a;
  };
  const chipDisabled = (el) => {
    if (disabled(el)) return true;
    const stack = el.closest('[data-role="chip-stack"]');
    return !stack || disabled(stack);
  };
  return {doc, win, offX, offY, roleOf, R, all, visible, disabled, text, amount, cards, screen, cls, chipValue,
          chipDisabled};
})();
