const s = document.getElementById('velmora-stake-css');
if (s) s.remove();
for (const el of document.querySelectorAll('[data-vl-hidden]')) {
  el.style.display = el.getAttribute('data-vl-disp') || '';
  el.removeAttribute('data-vl-hidden');
  el.removeAttribute('data-vl-disp');
}
return true;
