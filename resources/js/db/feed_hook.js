// Listens to the app's notifications (ARG: the ids) without touching its
// own dispatch. The hook object window.__bqdb is the only trace.
const ids = ARG;
const old = window.__bqdb;
if (old && old.v === 1 && old.on === true) return 'ok';
const nc = window.App && window.App._notificationCenter;
if (!nc || typeof nc.on !== 'function') return 'no_nc';
const h = {v: 1, g: Date.now(), n: 0, ev: [], sig: {}, ids: ids.slice(), tgt: {bq: 'bqdb'}, on: true, made: []};
const flag = v => !!v;
const listener = id => note => {
  try {
    if (!h.on) return;
    const r = (note && note.res && typeof note.res === 'object') ? note.res : (note || {});
    const e = {n: ++h.n, t: Date.now(), id, tid: r.tableId, rid: r.roundId, rno: r.roundNo};
    if (id === 303) e.ap = Array.isArray(r.activePoints) ? r.activePoints.slice() : [];
    if (id === 216) e.boot = r.newBootNo;
    if (id === 217) { e.cd = r.countdownEndTime; e.st = r.serverTime; e.tot = r.totalBetCountDown; }
    if (id === 351) { e.pause = flag(r.isPausedCountDown); e.cd = r.countdownEndTime; }
    if (id === 285) e.quit = flag(r.quitBool);
    h.ev.push(e);
    if (h.ev.length > 3000) h.ev.splice(0, h.ev.length - 3000);
  } catch (err) {
    // never disturb the app's own dispatch
  }
};
window.__bqdb = h;
for (const id of ids) {
  if (!nc.dict || !nc.dict[id]) h.made.push(id);
  nc.on(id, listener(id), h.tgt);
}
return 'installed';
