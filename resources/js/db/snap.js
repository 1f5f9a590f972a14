// One reading of the table (or of the hall): route, wallet, spots with our
// own amounts and click points, chips, countdown, tips, settlement, store.
const rt = route();
const out = {path: location.pathname, route: rt, bal: balance(), t: Date.now()};
if (rt) {
  out.tid = rt.tid;
  const mp = mainPanel();
  if (mp.err) out.err = mp.err;
  else {
    const spots = {};
    for (const [pid, s] of Object.entries(spotMap(mp))) {
      if (s.dup) { spots[pid] = {dup: 1}; continue; }
      const e = {mine: mineOf(s.cell), ok: !!s.cell};
      const p = pathsOf(mp, pid);
      if (!p.err && p.paths.length === 1) {
        const c = centre(p.paths[0]);
        e.x = c.x; e.y = c.y; e.mask = clsOf(p.paths[0]);
      }
      spots[pid] = e;
    }
    out.spots = spots;
  }
  const cr = chipRow();
  if (cr.err) out.chip_err = cr.err;
  else out.chips = cr.chips.map(c => ({v: c.v, active: c.active, r: box(c.el)}));
  const cd = all('.countdown.player-countdown .countdown-text')[0];
  out.cd = cd ? textOf(cd) : null;
  out.tips = all('.tip-box').map(textOf);
  const st = all('.settlement')[0];
  if (st) {
    const v = st.querySelector('.settlement-value-text');
    out.settle = {cls: clsOf(st).slice(0, 80), v: v ? amountOf(textOf(v)) : null};
  } else out.settle = null;
  out.btn = all('.bet-btn').map(b => clsOf(b).replace('el-tooltip__trigger', '').trim());
  const t = store(rt.tid);
  if (t) out.tab = {st: t.gameStatus, rid: t.roundId, rno: t.roundNo, name: t.tableName, no: t.physicsTableNo,
                    left: leftOf(t), bet: !!t.betFlag};
  const hd = all('.game-header')[0];
  out.header = hd ? textOf(hd).slice(0, 60) : null;
}
return out;
