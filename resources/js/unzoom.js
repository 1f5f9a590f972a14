if (!document.querySelector('[data-role="grid-list-item"]')) return null;
let n = 0;
for (const el of document.querySelectorAll('*')) {
  if (el.style && el.style.zoom && el.style.zoom !== '1') { el.style.zoom = ''; n++; }
}
return 'ok' + n;
