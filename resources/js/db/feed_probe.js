// Whether this frame runs the DB game app with its table map and decoder.
try {
  const A = window.App;
  const ok = !!(A && A._notificationCenter && A.GameTable && A.GameTable._gameTableMap &&
                (window.dataHandle || window.DataHandle));
  return {ok, ver: String(window.VERSION || ''), path: location.pathname,
          n: ok ? Object.keys(A.GameTable._gameTableMap).length : 0};
} catch (e) {
  return {ok: false};
}
