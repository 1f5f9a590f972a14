let [css] = ARG;
const old = document.getElementById('velmora-stake-css');
if (old) old.remove();
const s = document.createElement('style');
s.id = 'velmora-stake-css';
s.textContent = css;
(document.head || document.documentElement).appendChild(s);
const frame = document.querySelector('iframe#game');
if (!frame) return false;
// Everything beside the frame's ancestor chain is hidden; the frame itself
// never moves, since a reloaded frame spends the one-time entry token.
let cur = frame;
while (cur && cur !== document.body && cur.parentElement) {
  const parent = cur.parentElement;
  for (const sib of Array.from(parent.children)) {
    if (sib === cur || sib.tagName === 'STYLE' || sib.tagName === 'SCRIPT') continue;
    if (sib.getAttribute('data-vl-hidden') !== '1') {
      sib.setAttribute('data-vl-disp', sib.style.display || '');
      sib.setAttribute('data-vl-hidden', '1');
    }
    sib.style.display = 'none';
  }
  parent.style.padding = '0';
  parent.style.margin = '0';
  parent.style.maxWidth = 'none';
  parent.style.width = '100%';
  cur = parent;
}
return true;
