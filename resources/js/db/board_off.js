// Removes the tables board (ARG: its element id); the next drawing makes it again.
const b = document.getElementById(ARG);
if (b) b.remove();
return 'ok';
