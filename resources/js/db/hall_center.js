// Scrolls the hall list so that the card of table ARG sits in its middle.
const card = Array.from(document.querySelectorAll('div.game.isHallGame')).find(c => String(c.id) === String(ARG));
const sc = card && card.closest('.vue-recycle-scroller');
if (!card || !sc) return false;
const cb = card.getBoundingClientRect(), sb = sc.getBoundingClientRect();
sc.scrollTop += (cb.top - sb.top) - (sb.height - cb.height) / 2;
return true;
