const f = document.querySelector('iframe#game');
if (!f) return null;
const r = f.getBoundingClientRect();
return r.width >= 0.9 * window.innerWidth && r.height >= 0.85 * window.innerHeight;
