const MINPX = 20, MERGE = 0.6;
const W = window.innerWidth, H = window.innerHeight;

// The big road off the canvas pixels: blue and red circles; tie lines are
// not read, they only cut circles into pieces that are joined again.
function road(canvas) {
  let data;
  const w = canvas.width, h = canvas.height;
  try {
    data = canvas.getContext('2d').getImageData(0, 0, w, h).data;
  } catch (e) {
    return '';
  }
  if (!w || !h) return '';
  const cls = new Uint8Array(w * h);
  for (let i = 0; i < w * h; i++) {
    const r = data[4 * i], g = data[4 * i + 1], b = data[4 * i + 2], a = data[4 * i + 3];
    if (a < 40) continue;
    if (b > 130 && r < 100 && g < 140) cls[i] = 1;
    else if (r > 140 && g < 100 && b < 100) cls[i] = 2;
  }
  const groups = [];
  const stack = [];
  for (let i = 0; i < w * h; i++) {
    const c = cls[i];
    if (!c) continue;
    let n = 0, sx = 0, sy = 0;
    cls[i] = 0;
    stack.push(i);
    while (stack.length) {
      const p = stack.pop();
      const x = p % w, y = (p - x) / w;
      n++; sx += x; sy += y;
      if (x > 0 && cls[p - 1] === c) { cls[p - 1] = 0; stack.push(p - 1); }
      if (x < w - 1 && cls[p + 1] === c) { cls[p + 1] = 0; stack.push(p + 1); }
      if (y > 0 && cls[p - w] === c) { cls[p - w] = 0; stack.push(p - w); }
      if (y < h - 1 && cls[p + w] === c) { cls[p + w] = 0; stack.push(p + w); }
    }
    if (n >= MINPX) groups.push({c: c, n: n, x: sx / n, y: sy / n});
  }
  if (!groups.length) return '';
  let ymin = Infinity, ymax = -Infinity;
  for (const g of groups) { ymin = Math.min(ymin, g.y); ymax = Math.max(ymax, g.y); }
  let cell = Math.round((ymax - ymin + 1) / 5);
  if (cell < 8 || cell > 40) cell = 18;
  groups.sort((a, b) => b.n - a.n);
  const kept = [];
  for (const g of groups) {
    const k = kept.find((q) => q.c === g.c && Math.abs(q.x - g.x) < MERGE * cell && Math.abs(q.y - g.y) < MERGE * cell);
    if (k) {
      const n = k.n + g.n;
      k.x = (k.x * k.n + g.x * g.n) / n;
      k.y = (k.y * k.n + g.y * g.n) / n;
      k.n = n;
    } else {
      kept.push({c: g.c, n: g.n, x: g.x, y: g.y});
    }
  }
  let xmin = Infinity, ymin2 = Infinity;
  for (const k of kept) { xmin = Math.min(xmin, k.x); ymin2 = Math.min(ymin2, k.y); }
  for (const k of kept) {
    k.col = Math.round((k.x - xmin) / cell);
    k.row = Math.round((k.y - ymin2) / cell);
  }
  kept.sort((a, b) => a.col - b.col || a.row - b.row);
  return kept.map((k) => (k.c === 1 ? 'P' : 'B')).join('');
}

const rows = [];
for (const tile of document.querySelectorAll('[data-role="grid-list-item"]')) {
  const nameEl = tile.querySelector('[data-role="tile-name"]');
  const canvas = tile.querySelector('[data-role="history-roads"] canvas');
  if (!nameEl || !canvas) continue;
  const limEl = tile.querySelector('[data-role="tile-bet-limits"]') || tile.querySelector('[data-role="bet-limits"]') || tile;
  const m = (limEl.textContent || '').replace(/,/g, '').match(/\d+(\.\d+)?/);
  const r = tile.getBoundingClientRect();
  rows.push({
    name: (nameEl.textContent || '').trim(),
    seq: road(canvas),
    fav: !!tile.querySelector('[data-role="favoriteFilled"], [data-role="table-favorite-icon"][data-favorite="true"]'),
    min_bet: m ? parseFloat(m[0]) : 0,
    vis: r.bottom > 0 && r.top < H && r.right > 0 && r.left < W,
  });
}
return rows;
