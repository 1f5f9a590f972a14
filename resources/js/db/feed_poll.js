// One poll (ARG: {since, full, types}): the events after the cursor and the
// tables whose change signature moved (every table on a full poll).
const h = window.__bqdb;
if (!h || !h.on) return null;
const map = window.App && window.App.GameTable && window.App.GameTable._gameTableMap;
if (!map) return null;
const now = Date.now();
const ev = h.ev.filter(e => e.n > ARG.since);
const tables = {}, all = [];
h.sent = h.sent || {};
const numOr = v => (v === undefined ? null : v);
for (const key of Object.keys(map)) {
  const t = map[key];
  if (!t || !ARG.types.includes(Number(t.gameTypeId))) continue;
  all.push(Number(key));
  const {rp, rk, gb} = dbRoadOf(t);
  const sig = [t.gameStatus, t.roundId, t.roadPaperVersion, t.bootNo, t.countdownEndTime, t.betFlag,
               t.isPausedCountDown, t.tableOpen, rp.length, rp.slice(-12),
               gb === null ? -1 : gb.length, gb === null ? '' : gb.slice(-4)].join('|');
  if (!ARG.full && h.sig[key] === sig) continue;
  h.sig[key] = sig;
  let left = null;
  if (t.countdownEndTime != null) {
    const off = (t.serverTime != null && t.clientTime != null) ? t.serverTime - t.clientTime : 0;
    left = t.countdownEndTime - (now + off);
  }
  const row = {id: numOr(t.tableId), st: numOr(t.gameStatus), rid: numOr(t.roundId), rno: numOr(t.roundNo),
               boot: numOr(t.bootNo), rpv: numOr(t.roadPaperVersion), cd: numOr(t.countdownEndTime),
               tot: numOr(t.totalBetCountDown), left, bet: !!t.betFlag, pause: !!t.isPausedCountDown,
               open: t.tableOpen !== false, onl: t.tableOnline ? numOr(t.tableOnline.onlineNumber) : null,
               rp, rk, gb};
  if (ARG.full || !h.sent[key]) {
    const groups = Array.isArray(t.betPointLimit) ? t.betPointLimit : [];
    row.cfg = {
      no: numOr(t.physicsTableNo), name: numOr(t.tableName), tname: numOr(t.gameTypeName), type: numOr(t.gameTypeId),
      hall: numOr(t.gameCasinoName), hall_id: numOr(t.gameCasinoId), names: t.tableNameLanguageMap || null,
      lim: t.playerTableBetLimit || null, maint: numOr(t.tableMaintainStatus), os: numOr(t.openStatus),
      bpl: groups.map(g => ({g: numOr(g.betPointGroup), ids: Object.keys(g.betPointMap || {}).map(Number),
                             rate: numOr(g.playRate), min: numOr(g.min), max: numOr(g.max),
                             light: g.lightPlayRate == null ? null : g.lightPlayRate})),
      modes: Object.keys(t.betPointLimitMap || {}),
    };
    h.sent[key] = 1;
  }
  tables[key] = row;
}
return JSON.stringify({g: h.g, n: h.n, now, ver: String(window.VERSION || ''), path: location.pathname, ev, tables, all});
