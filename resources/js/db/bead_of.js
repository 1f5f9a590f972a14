// The road of one table of the app (ARG: table id): its road paper (the
// lightning road when the main one is empty), its glyph road and its shoe.
const map = window.App && window.App.GameTable && window.App.GameTable._gameTableMap;
const t = map && map[ARG];
if (!t) return null;
const {rp, rk, gb} = dbRoadOf(t);
return {paper: rp, layout: rk, glyph: gb || null, boot: t.bootNo === undefined ? null : t.bootNo};
