const want = String(ARG).toLowerCase();
const tiles = QA('[data-role="grid-list-item"]');
if (!tiles.length) return null;
const nameOf = t => { const n = Q('[data-role="tile-name"]', t); return n ? String(n.textContent).trim().toLowerCase() : ''; };
// Only an exact name: a table whose name is the tail of another's must not open the longer one.
const tile = tiles.find(t => nameOf(t) === want);
if (!tile) return {found: false, tiles: tiles.length};
const r = tile.getBoundingClientRect();
const inside = r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
if (!inside) tile.scrollIntoView({block: 'center', inline: 'center'});
return {found: true, moved: !inside};
