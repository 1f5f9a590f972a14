// Keeps the app's game presenter (listener 5 with joinGame) by game type, so
// that later entries can take the app's own route.
const nc = window.App && window.App._notificationCenter;
const list = (nc && nc.dict && nc.dict[5]) || [];
let p = null;
for (const l of list) {
  const t = l && l.target;
  if (t && typeof t.joinGame === 'function' && t.pClass && t.model) p = t;
}
if (!p) return 'none';
const gt = p.model.gameTypeId;
if (gt === undefined || gt === null) return 'no_gt';
window.__vlPs = window.__vlPs || {};
window.__vlPs[String(gt)] = p;
return 'ok:' + gt;
