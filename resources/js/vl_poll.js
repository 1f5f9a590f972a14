let [since] = ARG;
const o = window.__vl;
if (!o || !o.his) return null;
const his = {}, at = {};
for (const k in o.his) {
  const h = o.his[k];
  if (h.n > since) { his[k] = h.r; at[k] = h.t; }
}
const ncfg = Object.keys(o.cfg).length;
const out = {
  g: o.g, n: o.n, now: performance.timeOrigin + performance.now(), last: o.last || 0,
  st: o.ws ? o.ws.readyState : -1, his: his, at: at, mylist: o.mylist, ncfg: ncfg,
};
if (since === 0 && ncfg > 50) out.cfg = o.cfg;
return JSON.stringify(out);
