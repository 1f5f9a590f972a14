// Points the game iframe of the casino page at ARG (an address): the
// element "iframe#game", else the only iframe whose src holds "/gs2c/".
let f = document.querySelector('iframe#game');
if (!f) {
  const all = Array.from(document.querySelectorAll('iframe')).filter(x => String(x.getAttribute('src') || '').indexOf('/gs2c/') >= 0);
  if (all.length !== 1) return 'no_iframe';
  f = all[0];
}
f.src = String(ARG);
return 'ok';
