let [css] = ARG;
const old = document.getElementById('velmora-lobby-css');
if (old) old.remove();
const s = document.createElement('style');
s.id = 'velmora-lobby-css';
s.textContent = css;
(document.head || document.documentElement).appendChild(s);
return document.querySelectorAll('[data-role="grid-list-item"]').length;
