// Takes our listeners (and the lists we made) back out; the app's own stay.
const h = window.__bqdb;
if (!h) return 'none';
const nc = window.App && window.App._notificationCenter;
for (const id of (h.ids || [])) {
  try {
    const list = nc && nc.dict && nc.dict[id];
    if (!Array.isArray(list)) continue;
    for (let i = list.length - 1; i >= 0; i--)
      if (list[i] && list[i].target === h.tgt) list.splice(i, 1);
    if (!list.length && (h.made || []).includes(id)) delete nc.dict[id];
  } catch (e) {
    // a list we cannot edit keeps our listener; it is switched off below
  }
}
h.on = false;
try { delete window.__bqdb; } catch (e) { /* set below */ }
if (window.__bqdb) window.__bqdb = undefined;
return 'removed';
