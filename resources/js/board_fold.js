const el = document.getElementById('velmora-board');
if (!el) return 'none';
window.__vlMin = !!ARG;
try { localStorage.setItem('vlMin', ARG ? '1' : '0'); } catch (e) {}
if (el.__render) el.__render();
return 'ok';
