let [z] = ARG;
const tiles = Array.from(document.querySelectorAll('[data-role="grid-list-item"]'));
if (!tiles.length) return null;
const body = document.body;
if (z === null || z === 1) {
  body.style.zoom = '';
} else {
  body.style.zoom = String(z);
}
if (z === null) body.removeAttribute('data-velmora-fit');
else body.setAttribute('data-velmora-fit', '1');
const w = window.innerWidth, h = window.innerHeight;
let vis = 0, over = false;
for (const t of tiles) {
  const r = t.getBoundingClientRect();
  if (r.bottom > 0 && r.top < h) vis++;
  if (r.bottom > h + 2 || r.right > w + 2) over = true;
}
let el = tiles[0].parentElement;
while (el && !(el.scrollHeight - el.clientHeight > 40)) el = el.parentElement;
return JSON.stringify({z: z === null ? 1 : z, tiles: tiles.length, vis: vis, fit: !el && !over});
