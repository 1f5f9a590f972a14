let [click] = ARG;
// The game frame is in place: no failure.
if (document.querySelector('iframe#game')) return null;
const text = document.body ? (document.body.innerText || '').toLowerCase() : '';
const said = /third[\s-]*party session|failed to start/.test(text);
let btn = null;
for (const b of document.querySelectorAll('button')) {
  const r = b.getBoundingClientRect();
  if (r.width > 0 && r.height > 0 && /real\s*play/i.test((b.textContent || '').trim())) {
    btn = b;
    break;
  }
}
if (!said && !btn) return null;
if (click && btn) btn.click();
return {said: said, btn: !!btn};
