let [stem] = ARG;
let frame = null;
for (const f of document.querySelectorAll('iframe')) {
  const src = f.getAttribute('src') || f.src || '';
  if ((stem && src.includes(stem)) || src.includes('evolution')) { frame = f; break; }
}
if (!frame) return '';
let el = frame;
for (let i = 0; i < 6 && el; i++, el = el.parentElement) {
  el.setAttribute('data-velmora-tall', '1');
  el.style.setProperty('height', '100%', 'important');
  el.style.setProperty('max-height', 'none', 'important');
  el.style.setProperty('aspect-ratio', 'auto', 'important');
}
const h = Math.round(window.innerHeight - frame.getBoundingClientRect().top - 4);
frame.style.setProperty('height', h + 'px', 'important');
return String(h);
