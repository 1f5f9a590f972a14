let [step] = ARG;
const tile = document.querySelector('[data-role="grid-list-item"]');
if (!tile) return null;
let el = tile.parentElement;
while (el && !(el.scrollHeight - el.clientHeight > 40)) el = el.parentElement;
if (!el) return '';
const range = el.scrollHeight - el.clientHeight;
const cur = el.scrollTop;
const next = cur + step * el.clientHeight;
// Rolling on from the end starts again at the top; a roll that only
// reaches the end stops there, so the last band is shown once.
el.scrollTop = cur >= range - 4 && next > range + 4 ? 0 : next;
return Math.round(el.scrollTop) + '/' + Math.round(range);
