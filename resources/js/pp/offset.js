// Where the room frame sits in this target's own document: (0, 0) when this
// document is the room; else the one launcher iframe's box; null otherwise.
if (location.pathname.indexOf('/desktop/baccarat/') === 0) return {x: 0, y: 0};
const frames = Array.from(document.querySelectorAll('iframe')).filter(f =>
    String(f.name || '').indexOf('launcher-') === 0 || String(f.getAttribute('src') || '').indexOf('/desktop/baccarat/') >= 0);
if (frames.length !== 1) return null;
const r = frames[0].getBoundingClientRect();
return {x: Math.round(r.left + frames[0].clientLeft), y: Math.round(r.top + frames[0].clientTop)};
