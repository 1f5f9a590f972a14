// Helpers of the DB page scripts that read the app's tables.

// One app table's road as the app keeps it: the road paper (the lightning
// road when the main one is empty) with its layout, and the glyph road as
// drawn ("." for an empty cell; null without one).
function dbRoadOf(t) {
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
  return {rp, rk, gb};
}
