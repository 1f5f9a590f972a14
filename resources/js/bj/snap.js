// One snapshot of the blackjack table in the dedicated tab; null when the
// screen is no blackjack table screen.
const scr = BJ.screen();
if (!scr) return null;
const {R, visible, text, amount, cards, roleOf} = BJ;
const cut = (t, n) => (t ? t.slice(0, n) : null);
const s = {ok: true, kind: scr.kind};
const status = text(R('status-text'));
s.status = cut(status, 60) || null;
s.timer = cut(text(R('footer-circle-timer')) || text(R('timer')), 12) || null;
s.gt = cut(text(R('game-time')), 20) || null;
const bal = R('balance-label-value');
s.bal = bal ? amount(text(bal)) : null;
s.bal_txt = cut(text(bal), 24) || '';
const tot = R('total-bet-label-value');
s.total = tot ? amount(text(tot)) : null;
s.chips = [];
BJ.all('[data-role="chip"]').forEach((el) => {
  if (!visible(el)) return;
  const v = BJ.chipValue(el);
  if (v === null || v === 0) return;
  s.chips.push({v, dis: BJ.chipDisabled(el)});
});
s.inactive = visible(R('inactivity-message-container')) || visible(R('play-button'));
const withRole = BJ.all('[data-role]');
const BTN = /(hit|stand|double|split|insur|surrender|decision|repeat|rebet|confirm|play-button|sit)/i;
const NOT_BTN = /chip|bet-area|bet-limits|winner-|player-count|-svg$|-label$|-icon$|icons$|animation|^bjSeat\d|^bjSeatAnchor|^double-button$/;
s.btns = [];
for (const el of withRole) {
  if (s.btns.length >= 40) break;
  const r = roleOf(el);
  if (!BTN.test(r) || NOT_BTN.test(r) || s.btns.includes(r) || !visible(el)) continue;
  s.btns.push(r);
}
s.decided = visible(R('decision-icons')) || visible(R('decisionIcon'));
s.dsel = [];
const panel = R('decision-panel');
if (panel) {
  for (const el of panel.querySelectorAll('[data-role]')) {
    if (s.dsel.length >= 6) break;
    if (!visible(el)) continue;
    const ds = String(el.getAttribute('data-state') || '').toLowerCase();
    if (el.getAttribute('aria-pressed') === 'true' || /active|selected|pressed|chosen/i.test(BJ.cls(el)) ||
        /active|selected|pressed/.test(ds))
      s.dsel.push(roleOf(el));
  }
}
s.auto_dec = /AUTO[- ]?DECISION/i.test(status) ? status : null;
s.dpanel = [];
const DP = /(hit|stand|double|split|surrender|decision)/i;
const NOT_DP = /chip|bet-limits|icon|animation|double-button|player-count|pre-decision/i;
for (const el of withRole) {
  if (s.dpanel.length >= 20) break;
  const r = roleOf(el);
  if (!DP.test(r) || NOT_DP.test(r) || !visible(el)) continue;
  const up = el.parentElement && el.parentElement.closest('[data-role*="chip"]');
  if (up) continue;
  const b = el.getBoundingClientRect();
  const d = r + '@' + Math.round(b.left) + ',' + Math.round(b.top) + ' ' + Math.round(b.width) + 'x' +
            Math.round(b.height) + ' ' + text(el).slice(0, 12);
  if (!s.dpanel.includes(d)) s.dpanel.push(d);
}
const body = BJ.doc.body ? String(BJ.doc.body.innerText || BJ.doc.body.textContent || '') : '';
const low = body.toLowerCase();
s.dead = ['authentication failed', 'session may be expired', 'session expired', 'logged out', 'log in again',
          'return to the site', 'refresh the page to re-join', 're-join the game', 'table closed',
          'temporarily inactive'].some((p) => low.includes(p));
s.shuffle = /(shuffl|셔플|シャッフル)/i.test(body.slice(0, 4000)) || /shuffl/i.test(status);
s.insure_q = s.btns.some((b) => /insur/i.test(b));
if (scr.kind === 'inf') {
  s.dealer = cards(R('dealer-virtual-cards'));
  s.h1 = cards(R('firstHand-cards'));
  s.s1 = cut(text(R('firstHand-score')), 8) || null;
  s.h2 = cards(R('secondHand-cards'));
  s.s2 = cut(text(R('secondHand-score')), 8) || null;
  s.res = cut(text(R('handResult')), 30) || null;
  const marked = (a, b) => {
    let el = R(a) || R(b);
    for (let i = 0; el && i < 4; i++, el = el.parentElement) {
      const ds = String(el.getAttribute && el.getAttribute('data-state') || '');
      if (/active|current|selected|focus|turn/i.test(BJ.cls(el)) || /active|current|selected|focus|turn/i.test(ds))
        return true;
    }
    return false;
  };
  s.hactive = marked('firstHand-cards', 'firstHand') ? 0 : marked('secondHand-cards', 'secondHand') ? 1 : null;
  const pc = R('player-count');
  s.pc = pc ? amount(text(pc)) : null;
} else {
  const found = (() => {
    const anchor = R('footer-circle-timer') || R('status-text') || R('footer-container');
    if (!anchor) return null;
    const c = BJ.win.__bqbj;
    if (c && c._el === anchor && c.mob) return c;
    const key = Object.keys(anchor).find((k) => k.startsWith('__reactFiber'));
    if (!key) return null;
    let f = anchor[key], mob = null, ui = null;
    for (let i = 0; f && i < 80; i++) {
      try {
        const p = f.memoizedProps;
        if (p && typeof p === 'object')
          for (const v of Object.values(p)) {
            if (!v || typeof v !== 'object') continue;
            try {
              if ('seats' in v && 'dealer' in v && 'phase' in v && 'game' in v) mob = v;
              if ('decisionPanel' in v && 'timer' in v) ui = v;
            } catch (e) {}
          }
        f = f.return;
      } catch (e) {
        break;
      }
    }
    if (!mob) return null;
    BJ.win.__bqbj = {mob, ui, _el: anchor};
    return BJ.win.__bqbj;
  })();
  s.store = !!found;
  if (found) {
    const g = found.mob, ui = found.ui;
    const rd = (k, fn) => {
      try {
        const v = fn();
        if (v !== undefined) s[k] = v;
      } catch (e) {}
    };
    const code = (c) => {
      const v = typeof c === 'string' ? c : c && (c.value !== undefined ? c.value : c.v);
      return v === undefined || v === null ? '' : String(v);
    };
    const cardList = (l) => Array.from(l || []).map(code).filter((c) => c && c !== '**');
    const vals = (h) => (!h ? [] : typeof h.values === 'function' && !Array.isArray(h) ? Array.from(h.values()) : Object.values(h));
    const txt = (v) => (v === undefined || v === null ? null : String(v));
    rd('table', () => g.settings.tableName);
    rd('phase', () => g.phase.name);
    rd('gid', () => txt(g.phase.currentPhase.gameId));
    rd('gno', () => txt(g.phase.currentPhase.gameNumber));
    rd('shuffle', () => s.shuffle || g.phase.isShuffling === true || g.phase.isChangingShoe === true);
    rd('dealer', () => cardList(g.dealer.cards));
    s.left = null;
    rd('left', () => (ui ? ui.timer.currentTimeLeft : null));
    rd('paused', () => !!g.abstractGame.isGamePaused);
    rd('free', () => Array.from(g.seats.availableSeatsForSitting).map((e) => (e && typeof e === 'object' && 'seatId' in e ? e.seatId : e)));
    rd('can_occupy', () => (g.seats.canOccupyNewSeat === undefined ? null : !!g.seats.canOccupyNewSeat));
    rd('unocc', () => Array.from(g.seats.seats).filter((x) => x.isOccupied === false).length);
    rd('unocc_ids', () => Array.from(g.seats.seats).filter((x) => x.isOccupied === false).map((x) => String(x.seatId)));
    rd('nseats', () => Array.from(g.seats.seats).length);
    rd('seats', () => Array.from(g.seats.seats).map((x) => ({
      id: String(x.seatId), occ: !!x.isOccupied, mine: !!x.isMine, dealing: !!x.currentlyDealing,
      wd: !!x.isWaitingForDecision,
      h: vals(x.hands).map((h) => ({c: cardList(h.cards), sc: txt(h.score), res: h.result === undefined ? null : txt(h.result)})),
    })));
  }
}
return s;
