let [pos] = ARG;
const tile = document.querySelector('[data-role="grid-list-item"]');
if (!tile) return null;
let el = tile.parentElement;
while (el && !(el.scrollHeight - el.clientHeight > 40)) el = el.parentElement;
if (!el) return '';
el.scrollTop = pos;
return String(el.scrollHeight - el.clientHeight);
