// The older roads panel: a fixed list of tables and their bead roads.
(() => {
  if (window.__velmoraOverlay) return true;
  let panel = null;
  window.__velmoraOverlay = {
    render(tables) {
      if (!panel) {
        panel = document.createElement('div');
        panel.id = 'velmora-overlay';
        panel.style.cssText = 'position:fixed;right:8px;top:8px;z-index:99999;max-height:90vh;overflow:auto;' +
          'background:rgba(20,20,28,.92);color:#eee;font:12px sans-serif;padding:6px;border-radius:6px';
        document.body.appendChild(panel);
      }
      panel.style.display = '';
      panel.textContent = '';
      for (const t of tables || []) {
        const row = document.createElement('div');
        const seq = Array.isArray(t.seq) ? t.seq.join('') : String(t.seq || '');
        row.textContent = (t.name || '') + '  ' + seq.slice(-30);
        panel.appendChild(row);
      }
      return true;
    },
    hide() {
      if (panel) panel.style.display = 'none';
      return true;
    },
  };
  return true;
})()
