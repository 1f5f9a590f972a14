let [zmin] = ARG;
const tiles = Array.from(document.querySelectorAll('[data-role="grid-list-item"]'));
if (!tiles.length) return null;
const visible = () => tiles.filter((t) => {
  const r = t.getBoundingClientRect();
  return r.bottom > 0 && r.top < window.innerHeight;
}).length;
document.body.style.zoom = '';
let best = 1, bestVis = visible(), z = 1;
for (let i = 0; i < 9 && bestVis < tiles.length; i++) {
  z *= 0.72;
  if (z < zmin) break;
  document.body.style.zoom = String(z);
  const v = visible();
  if (v > bestVis) { best = z; bestVis = v; }
}
document.body.style.zoom = best === 1 ? '' : String(best);
return JSON.stringify({z: Math.round(best * 1000) / 1000, tiles: tiles.length, vis: visible()});
