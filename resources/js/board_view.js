window.__vlFilter = ARG;
try { localStorage.setItem('vlFilter', ARG); } catch (e) {}
const el = document.getElementById('velmora-board');
if (el && el.__render) el.__render();
return 'ok';
