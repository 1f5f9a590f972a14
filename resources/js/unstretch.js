const els = document.querySelectorAll('[data-velmora-tall]');
for (const el of els) {
  el.style.removeProperty('height');
  el.style.removeProperty('max-height');
  el.style.removeProperty('aspect-ratio');
  el.removeAttribute('data-velmora-tall');
}
return 'ok' + els.length;
