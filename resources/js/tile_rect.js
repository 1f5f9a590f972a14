const want = String(ARG).toLowerCase();
const nameOf = t => { const n = Q('[data-role="tile-name"]', t); return n ? String(n.textContent).trim().toLowerCase() : ''; };
const tile = QA('[data-role="grid-list-item"]').find(t => nameOf(t) === want);
if (!tile) return null;
const r = tile.getBoundingClientRect();
const cx = Math.round(r.left + r.width / 2), cy = Math.round(r.top + r.height / 2);
const hit = document.elementFromPoint(cx, cy);
return {x: Math.round(cx + OFF.x), y: Math.round(cy + OFF.y), ok: !!hit && tile.contains(hit), name: nameOf(tile)};
