// The tables board, drawn into the casino page from the board data D.
// Every name and word goes in as text (textContent, title), never as HTML.
const D = ARG;
const W_ = window, LS = {
  get: k => { try { return W_.localStorage.getItem(k); } catch (e) { return null; } },
  set: (k, v) => { try { W_.localStorage.setItem(k, v); } catch (e) {} },
};
// The word `name` of t filled with the count n: its form for one, where
// the program sent one ("Monitoring 1 table").
const counted = (t, name, fallback, n) =>
  String((n === 1 && t[name + '_single']) || t[name] || fallback).split('{n}').join(String(n));
let el = document.getElementById('velmora-board');
if (!el) {
  if (typeof W_.__vlMin === 'undefined') W_.__vlMin = LS.get('vlMin') === '1';
  el = document.createElement('div');
  el.id = 'velmora-board';
  el.style.cssText = 'position:fixed;inset:0;z-index:2147483000;background:#0a0e13;padding:6px;box-sizing:border-box;' +
    'font:11px -apple-system,"Segoe UI","Malgun Gothic",sans-serif;color:#c7d2de;display:flex;flex-direction:column;';
  const head = document.createElement('div');
  head.style.cssText = 'display:flex;flex-wrap:wrap;align-items:center;gap:6px;margin-bottom:4px;';
  const title = document.createElement('div');
  const seg = document.createElement('div');
  seg.style.cssText = 'display:flex;border:1px solid #2a3542;border-radius:6px;overflow:hidden;';
  const tabs = {};
  for (const v of ['all', 'fav']) {
    const b = document.createElement('button');
    b.style.cssText = 'border:0;padding:3px 10px;font:inherit;cursor:pointer;background:transparent;color:#c7d2de;';
    b.addEventListener('click', e => {
      e.stopPropagation();
      W_.__vlFilter = v; W_.__vlFiltUser = true; LS.set('vlFilter', v); el.__render();
    });
    tabs[v] = b; seg.appendChild(b);
  }
  const spacer = document.createElement('div'); spacer.style.flex = '1';
  const close = document.createElement('button');
  close.style.cssText = 'border:0;background:#1b2430;color:#c7d2de;border-radius:4px;padding:2px 8px;cursor:pointer;';
  close.addEventListener('click', e => { e.stopPropagation(); W_.__vlMin = true; LS.set('vlMin', '1'); el.__render(); });
  const note = document.createElement('div'); note.style.cssText = 'flex-basis:100%;';
  head.append(title, seg, spacer, close, note);
  const grid = document.createElement('div');
  grid.id = 'velmora-board-grid';
  grid.style.cssText = 'display:grid;gap:4px;align-content:start;';
  el.append(head, grid);
  el.addEventListener('click', () => { if (W_.__vlMin) { W_.__vlMin = false; LS.set('vlMin', '0'); el.__render(); } });
  grid.addEventListener('click', e => {
    if (e.target !== grid) return;
    if (el.__pend != null || (el.__data && el.__data.room)) {
      el.__pend = null; el.__cleared = el.__data ? el.__data.room : ''; W_.__vlPick = '__none__'; el.__paint();
    }
  });
  el.__parts = {head, title, seg, tabs, close, note, grid};
  el.__cards = new Map();
  el.__pend = null;
  el.__cleared = null;
  const bigRoad = q => {
    const cells = new Map();
    let last = null, col = 0, row = 0, head = 0, prev = null;
    for (const ch of String(q || '')) {
      if (ch === 'T') { if (last) last.t++; continue; }
      if (ch !== 'P' && ch !== 'B') continue;
      if (prev === null) { col = 0; row = 0; head = 0; }
      else if (ch === prev) {
        if (row < 5 && !cells.has(col + ',' + (row + 1))) row++;
        else { col++; while (cells.has(col + ',' + row)) col++; }
      } else {
        let c = head + 1; while (cells.has(c + ',0')) c++; head = c; col = c; row = 0;
      }
      last = {c: col, r: row, s: ch, t: 0}; cells.set(col + ',' + row, last); prev = ch;
    }
    const list = [...cells.values()];
    const width = list.reduce((m, x) => Math.max(m, x.c + 1), 0), from = Math.max(0, width - 30);
    return list.filter(x => x.c >= from).map(x => [x.c - from, x.r, x.s, x.t]);
  };
  const layout = (N, W, H) => {
    const fit = h => {
      let best = null;
      for (let c = 1; c <= N; c++) {
        const cw = Math.floor((W - 4 * (c - 1)) / c);
        if (cw < 96) break;
        const cell = Math.min(40, Math.floor((cw - 8) / 30));
        if (cell < 3) continue;
        if (Math.ceil(N / c) * (6 * cell + h + 8 + 4) - 4 <= H && (!best || cell > best.cell)) best = {c, cw, cell, h};
      }
      return best;
    };
    let r = fit(26);
    if (!r || r.cell < 5) { const r2 = fit(14); if (r2 && (!r || r2.cell > r.cell)) r = r2; }
    if (!r) {
      const c = Math.max(1, Math.floor((W + 4) / (5 * 30 + 12)));
      r = {c, cw: Math.floor((W - 12 - 4 * (c - 1)) / c), cell: 5, h: 14, scroll: true};
    }
    return r;
  };
  const draw = (cv, q, cell) => {
    const U = cell * 2, ctx = cv.getContext('2d');
    cv.width = 30 * U; cv.height = 6 * U;
    ctx.fillStyle = '#fff'; ctx.fillRect(0, 0, cv.width, cv.height);
    ctx.strokeStyle = '#e2e6ec'; ctx.lineWidth = 1;
    for (let i = 0; i <= 30; i++) { ctx.beginPath(); ctx.moveTo(i * U, 0); ctx.lineTo(i * U, 6 * U); ctx.stroke(); }
    for (let j = 0; j <= 6; j++) { ctx.beginPath(); ctx.moveTo(0, j * U); ctx.lineTo(30 * U, j * U); ctx.stroke(); }
    const cells = bigRoad(q);
    cv.setAttribute('data-cells', JSON.stringify(cells));
    for (const [c, r, s, t] of cells) {
      const x = (c + 0.5) * U, y = (r + 0.5) * U;
      ctx.beginPath(); ctx.arc(x, y, 0.33 * U, 0, Math.PI * 2);
      ctx.lineWidth = Math.max(1.6, 0.16 * U); ctx.strokeStyle = s === 'P' ? '#2f7de1' : '#d43b3b'; ctx.stroke();
      if (t > 0) {
        ctx.beginPath(); ctx.moveTo(x - 0.3 * U, y + 0.3 * U); ctx.lineTo(x + 0.3 * U, y - 0.3 * U);
        ctx.lineWidth = Math.max(1.4, 0.13 * U); ctx.strokeStyle = '#1f9d55'; ctx.stroke();
      }
    }
  };
  el.__paint = () => {
    const d = el.__data, room = d.room || '';
    if (el.__cleared !== null && el.__cleared !== room) el.__cleared = null;
    const lit = el.__pend != null ? el.__pend : (el.__cleared === room ? '' : room);
    for (const [name, card] of el.__cards) {
      const on = !!lit && name === lit;
      card.style.borderColor = on ? '#ffc61a' : (card.__hover ? '#4a9bf5' : '#1b2430');
      card.style.background = on ? '#2a2410' : (card.__hover ? '#18222e' : '#111820');
      card.__name.style.color = on ? '#ffd75e' : '#c7d2de';
      card.__name.style.fontWeight = on ? 'bold' : 'normal';
      card.__lit = on;
    }
  };
  el.__render = () => {
    const d = el.__data || {rows: [], t: {}};
    const t = d.t || {}, P = el.__parts, rows = d.rows || [];
    let view = W_.__vlFilter || LS.get('vlFilter') || 'all';
    if (view === 'use') view = 'all';
    const favs = rows.filter(r => r.f);
    const shown = view === 'fav' && favs.length ? favs : rows;
    const litTab = view === 'fav' && favs.length ? 'fav' : 'all';
    P.tabs.all.textContent = counted(t, 'all', '{n}', rows.length);
    P.tabs.fav.textContent = '★ ' + (t.fav || 'Fav') + ' ' + favs.length;
    for (const v of ['all', 'fav']) {
      P.tabs[v].style.background = v === litTab ? 'linear-gradient(#5cb0ff,#3d93f5)' : 'transparent';
      P.tabs[v].style.color = v === litTab ? '#fff' : '#c7d2de';
    }
    P.close.textContent = t.close || 'x';
    P.note.textContent = view === 'fav' ? (t.nfav || '') : '';
    if (W_.__vlMin) {
      el.style.cssText += ';inset:auto;right:18px;bottom:18px;width:auto;height:auto;border-radius:999px;padding:10px 18px;' +
        'border:3px solid #fff0c2;background:linear-gradient(135deg,#ffc61a,#ff9500);box-shadow:0 4px 14px rgba(0,0,0,.45);cursor:pointer;';
      for (const x of [P.grid, P.seg, P.close, P.note]) x.style.display = 'none';
      P.title.style.display = '';
      P.title.style.cssText = 'font-size:17px;font-weight:800;color:#241703;';
      P.title.textContent = '\u25c9  ' + counted(t, 'open', 'Show tables ({n})', rows.length);
      if (!el.__hoverOn) {
        el.__hoverOn = true;
        el.addEventListener('mouseenter', () => { if (W_.__vlMin) el.style.transform = 'scale(1.06)'; });
        el.addEventListener('mouseleave', () => { el.style.transform = ''; });
      }
      return;
    }
    el.style.cssText = 'position:fixed;inset:0;z-index:2147483000;background:#0a0e13;padding:6px;box-sizing:border-box;' +
      'font:11px -apple-system,"Segoe UI","Malgun Gothic",sans-serif;color:#c7d2de;display:flex;flex-direction:column;';
    P.grid.style.display = 'grid'; P.seg.style.display = 'flex'; P.close.style.display = ''; P.note.style.display = '';
    P.title.textContent = ''; P.title.style.display = 'none';
    const W = W_.innerWidth - 14, H = W_.innerHeight - 14 - (P.head.offsetHeight || 24);
    const L = layout(shown.length, W, H);
    P.grid.style.gridTemplateColumns = 'repeat(' + L.c + ',' + Math.max(96, L.cw) + 'px)';
    P.grid.style.overflowY = L.scroll ? 'auto' : 'visible';
    P.grid.style.maxHeight = L.scroll ? Math.max(120, H) + 'px' : '';
    const sig = L.cell + '/' + L.cw + '/' + L.h;
    if (el.__sig !== sig) { for (const c of el.__cards.values()) c.remove(); el.__cards.clear(); el.__sig = sig; }
    if (el.__pend != null && el.__pend === d.room) el.__pend = null;
    const keep = new Set(shown.map(r => r.n));
    for (const [name, card] of el.__cards) if (!keep.has(name)) { card.remove(); el.__cards.delete(name); }
    for (const r of shown) {
      let card = el.__cards.get(r.n);
      if (!card) {
        card = document.createElement('div');
        card.style.cssText = 'border:2px solid #1b2430;border-radius:5px;cursor:pointer;padding:2px;background:#111820;';
        card.title = r.n;
        const nm = document.createElement('div');
        nm.style.cssText = 'height:' + L.h + 'px;font-size:11px;line-height:13px;overflow:hidden;' +
          (L.h < 20 ? 'white-space:nowrap;text-overflow:ellipsis;' : '');
        const label = document.createElement('span'), stake = document.createElement('span');
        stake.style.color = '#e8b923'; stake.style.marginLeft = '4px';
        nm.append(label, stake);
        const cv = document.createElement('canvas');
        cv.style.cssText = 'display:block;width:' + 30 * L.cell + 'px;height:' + 6 * L.cell + 'px;';
        card.append(nm, cv);
        card.__name = nm; card.__label = label; card.__stake = stake; card.__cv = cv;
        card.addEventListener('mouseenter', () => { card.__hover = true; el.__paint(); });
        card.addEventListener('mouseleave', () => { card.__hover = false; card.style.transform = ''; el.__paint(); });
        card.addEventListener('mousedown', () => { card.style.transform = 'scale(0.97)'; });
        card.addEventListener('mouseup', () => { card.style.transform = ''; });
        card.addEventListener('click', e => {
          e.stopPropagation();
          if (card.__lit) { el.__pend = null; el.__cleared = el.__data.room || ''; W_.__vlPick = '__none__'; }
          else { el.__cleared = null; W_.__vlPick = r.n; el.__pend = r.n; }
          el.__paint();
        });
        el.__cards.set(r.n, card);
      }
      card.__label.textContent = r.n;
      card.__stake.textContent = r.b || '';
      if (card.__q !== r.q) { card.__q = r.q; draw(card.__cv, r.q, L.cell); }
      P.grid.appendChild(card);
    }
    el.__paint();
  };
  document.documentElement.appendChild(el);
}
el.style.display = '';
el.__data = D;
if (D.flt && !W_.__vlFiltUser && W_.__vlFilter !== D.flt) { W_.__vlFilter = D.flt; LS.set('vlFilter', D.flt); }
el.__render();
const reply = (W_.__vlFilter || 'all') + '\t' + (W_.__vlPick == null ? '' : W_.__vlPick);
W_.__vlPick = null;
return reply;
