// The road of one table of the app (ARG: table id): its road paper (the
// lightning road when the main one is empty), its glyph road and its shoe.
const map = window.App && window.App.GameTable && window.App.GameTable._gameTableMap;
const t = map && map[ARG];
if (!t) return null;
const paper = t.roadPaper || {};
let rp = paper.beatPlateRoad || '', rk = 'main';
if (!rp && paper.lightningBeadPlateRoad) { rp = paper.lightningBeadPlateRoad; rk = 'lightning'; }
let gb = null;
const main = t.roadInfo && t.roadInfo._mainRoadInfo;
if (main) {
  gb = '';
  for (const col of (main._roadList || []))
    for (const cell of (col || [])) {
      const text = typeof cell === 'string' ? cell : (cell && cell.text);
      gb += text ? String(text) : '.';
    }
}
return {paper: rp, layout: rk, glyph: gb || null, boot: t.bootNo === undefined ? null : t.bootNo};
