const n = document.querySelectorAll('[data-role="grid-list-item"]').length;
if (!n) return null;
const s = document.getElementById('velmora-lobby-css');
if (s) s.remove();
return n;
