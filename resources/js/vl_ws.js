let [url, ids] = ARG;
const clock = () => performance.timeOrigin + performance.now();
let o = window.__vl;
// An object of an earlier layout: close its socket and start afresh.
if (o && o.ws && !o.his) {
  try { o.ws.close(); } catch (e) {}
  o = window.__vl = undefined;
}
if (o && o.ws && o.ws.readyState === 1) {
  o.ws.send(JSON.stringify({id: 'vl' + Math.round(clock()), type: 'lobby.subscribe', args: {tables: ids}}));
  return 'resub';
}
if (o && o.ws && o.ws.readyState === 0) return 'opening';
o = window.__vl = {cfg: {}, his: {}, n: 0, g: clock(), last: 0, mylist: null};
const store = (id, rec, t) => { o.his[id] = {r: rec, n: ++o.n, t: t}; };
const ws = new WebSocket(url);
o.ws = ws;
ws.onmessage = (ev) => {
  let m;
  try { m = JSON.parse(ev.data); } catch (e) { return; }
  if (!m || typeof m !== 'object') return;
  o.last = clock();
  const a = m.args || {};
  if (m.type === 'lobby.configs') {
    Object.assign(o.cfg, a.configs || {});
  } else if (m.type === 'lobby.histories') {
    const h = a.histories || {};
    for (const k in h) store(k, h[k], 0);
  } else if (m.type === 'lobby.historyUpdated') {
    for (const k in a) if (a[k] && typeof a[k] === 'object') store(k, a[k], clock());
  } else if (m.type === 'lobby.mylist') {
    o.mylist = a.tables || [];
  }
};
ws.onopen = () => {
  ws.send(JSON.stringify({id: 'vl1', type: 'lobby.initLobby', args: {version: 2, features: ['subscriptionModel']}}));
  ws.send(JSON.stringify({id: 'vl2', type: 'lobby.subscribe', args: {tables: ids}}));
};
return 'open';
