// One place to click by its text (ARG: {texts, exact, uniq, max_y, min_y}):
// the best visible, hit-tested match that carries no money word, and the
// number of matches. Never a deposit, withdrawal, transfer, wallet or bet.
const norm = s => String(s || '').replace(/\s+/g, '');
const texts = (ARG.texts || []).map(norm).filter(Boolean);
const uniq = ARG.uniq ? norm(ARG.uniq) : null;
const count = (hay, needle) => (needle ? hay.split(needle).length - 1 : 0);
const matches = t => {
  for (const w of texts)
    if (ARG.exact ? t === w : (t.includes(w) && count(t, uniq || w) === 1)) return w;
  return null;
};
const SKIP = new Set(['SCRIPT', 'STYLE', 'SVG', 'PATH', 'IMG', 'VIDEO', 'CANVAS', 'IFRAME']);
const DENY = ['存款', '取款', '充值', '提款', '提现', '转账', '下注', '投注', '出款', '入款', '钱包', '充提',
              '额度转换', '一键回收'];
const DENY_LINK = /deposit|withdraw|transfer|recharge|wallet|finance/i;
const W = innerWidth, H = innerHeight;
const textOf = el => norm(el.innerText === undefined ? el.textContent : el.innerText);
const visible = el => {
  const r = el.getBoundingClientRect();
  if (r.width < 4 || r.height < 4 || r.right <= 0 || r.bottom <= 0 || r.left >= W || r.top >= H) return false;
  const cs = getComputedStyle(el);
  return cs.visibility !== 'hidden' && cs.display !== 'none' && parseFloat(cs.opacity) > 0.05;
};
const clickable = el => getComputedStyle(el).cursor === 'pointer' || ['A', 'LI', 'BUTTON'].includes(el.tagName) ||
  typeof el.onclick === 'function' || el.getAttribute('role') === 'button';
const hits = [];
for (const el of (document.body ? document.body.querySelectorAll('*') : [])) {
  if (el.children.length > 6 || SKIP.has(el.tagName.toUpperCase())) continue;
  const t = textOf(el);
  if (!t || t.length > 40 || !matches(t) || !visible(el)) continue;
  let press = clickable(el) ? el : null;
  for (let a = el.parentElement, i = 0; !press && a && a !== document.body && i < 4; a = a.parentElement, i++) {
    const at = textOf(a);
    if (at.length > 60 || !matches(at)) break;
    if (clickable(a)) press = a;
  }
  press = press || el;
  const pt = textOf(press);
  if (DENY.some(d => pt.includes(d) || t.includes(d))) continue;
  const link = press.closest('a');
  if (link && DENY_LINK.test(link.getAttribute('href') || '')) continue;
  const r = press.getBoundingClientRect();
  const x = Math.round(Math.min(Math.max(r.left + r.width / 2, 1), W - 2));
  const y = Math.round(Math.min(Math.max(r.top + r.height / 2, 1), H - 2));
  if (ARG.max_y !== null && ARG.max_y !== undefined && y > ARG.max_y) continue;
  const at = document.elementFromPoint(x, y);
  if (!at || !(at === press || press.contains(at))) continue;
  const main = ARG.min_y === null || ARG.min_y === undefined || y >= ARG.min_y ? 1 : 0;
  hits.push({x, y, w: Math.round(r.width), h: Math.round(r.height), main, area: r.width * r.height,
             tx: pt.slice(0, 20)});
}
hits.sort((a, b) => (b.main - a.main) || (a.area - b.area));
return hits.length ? Object.assign({n: hits.length}, hits[0]) : null;
