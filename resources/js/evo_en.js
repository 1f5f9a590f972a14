const host = String(ARG.host).toLowerCase(), h = location.hostname.toLowerCase();
if (h !== host && !h.endsWith('.' + host)) return null;
if (!location.pathname.includes('/frontend/')) return null;
if (ARG.lobby_only && !Q('[data-role="grid-list-item"]') && !Q('[data-role="tile-name"]')) return null;
return fetch(location.origin + '/public/players/v1/player/locale-override', {
  method: 'POST', credentials: 'include',
  headers: {'Content-Type': 'application/json'}, body: JSON.stringify({value: 'en-US'}),
}).then(r => r.status, () => 0);
