const H = window.innerHeight;
const own = (el) => Array.from(el.childNodes).filter((n) => n.nodeType === 3)
  .map((n) => n.textContent).join(' ').trim();
const cands = [];
for (const el of document.querySelectorAll('span, div, p')) {
  if (!/game in progress|in progress/i.test(own(el))) continue;
  const r = el.getBoundingClientRect();
  if (r.width < 10 || r.bottom < 0 || r.top > H) continue;
  cands.push({el: el, top: r.top});
}
if (!cands.length) return null;
cands.sort((a, b) => b.top - a.top);
let node = cands[0].el;
let buttons = [];
for (let i = 0; i < 6 && node.parentElement; i++) {
  node = node.parentElement;
  buttons = Array.from(node.querySelectorAll('button, [role="button"]')).filter((b) => {
    const r = b.getBoundingClientRect();
    return r.width > 8 && r.top >= 0 && r.top <= H;
  });
  if (buttons.length) break;
}
if (!buttons.length) return null;
let best = null, bx = -Infinity;
for (const b of buttons) {
  const r = b.getBoundingClientRect();
  const cx = r.left + r.width / 2;
  if (cx > bx) { bx = cx; best = r; }
}
return JSON.stringify({x: Math.round(best.left + best.width / 2), y: Math.round(best.top + best.height / 2)});
