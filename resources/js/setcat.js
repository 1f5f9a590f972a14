let [fav, favHash, allHash] = ARG;
if (!document.querySelector('[data-role="grid-list-item"]')) return null;
const inFav = location.hash.indexOf('my_list') >= 0;
if (inFav === fav) return 'same';
location.hash = fav ? favHash : allHash;
return 'changed';
