let [tables] = ARG;
const o = window.__velmoraOverlay;
if (!o) return null;
return !!o.render(tables);
