// One table snapshot in one pass, as one JSON text: the store's game state,
// bets, chips, seats, dealer and pop-ups, then the document's decision
// buttons, pop-ups, wallet and signed-out text. Card entries are passed as
// the store holds them (scan codes, or value and suite on ONE); the program
// turns them into codes. Null off a room path.
if (!IS_ROOM) return null;
const out = {ok: true, t: Date.now(), store: false};
const hasState = s => s && typeof s === 'object' && typeof s.getState === 'function';
let store = hasState(window.__bqbjStore) ? window.__bqbjStore : null;
if (!store) {
  // depth first through the Preact tree's child links, at most 30000 nodes
  const root = document.getElementById('root');
  const stack = root && root.__k ? [root.__k] : [];
  let seen = 0;
  while (stack.length && seen < 30000 && !store) {
    const n = stack.pop();
    seen++;
    if (!n) continue;
    if (Array.isArray(n)) {
      for (let i = n.length - 1; i >= 0; i--) stack.push(n[i]);
      continue;
    }
    if (n.props && hasState(n.props.store)) {
      store = n.props.store;
      break;
    }
    if (n.__k) stack.push(n.__k);
  }
  if (store) window.__bqbjStore = store;
}
const get = (o, path) => {
  let v = o;
  for (const k of path) {
    if (v == null) return undefined;
    v = v[k];
  }
  return v;
};
const at = (o, k) => (o == null ? undefined : o[k] !== undefined ? o[k] : o[String(k)]);
const cardsOf = list => (Array.isArray(list) ? list.map(e => (e && typeof e === 'object' && !('value' in e) ? e.scanCode : e))
                                              .filter(e => e != null) : []);
if (store) {
  let S = null;
  try {
    S = store.getState();
  } catch (e) {
    S = null;
  }
  if (S && typeof S === 'object') {
    out.store = true;
    const gs = S.gameState || {};
    out.status = gs.currentStatus;
    out.gid = gs.gameId;
    out.timer = gs.timer;
    out.tstart = gs.timerStartTime;
    out.paused = !!(gs.gamePaused || gs.gameSuspended);
    out.inact = gs.inactivityCounter;
    out.idle_limit = get(S, ['config', 'tableConfig', 'idleLimit']);
    const me = get(gs, ['userInfo', 'userId']) != null ? get(gs, ['userInfo', 'userId'])
                                                         : get(S, ['config', 'session', 'userId']);
    out.me = me;
    const bal = get(gs, ['userInfo', 'balance', 'amount']);
    if (bal != null) out.bal = bal;
    out.total = get(S, ['bets', 'totalBet']);
    out.symbol = get(S, ['config', 'tableConfig', 'operatorGameId']);
    out.table = get(S, ['config', 'tableConfig', 'tableName']);
    out.popup = get(S, ['popup', 'currentPopup', 'popupName']);
    const stackP = get(S, ['popup', 'popupStack']);
    out.popups = Array.isArray(stackP) ? stackP.map(p => p && p.popupName).filter(p => p) : [];
    out.ins_on = !!get(S, ['bjStates', 'isInsuranceEnabled']);
    const bj = S.bjGameState || {};
    const one = IS_ONE && S.onebjState ? S.onebjState : null;
    out.shoe = one ? one.currentShoeColor : bj.currentShoeColor;
    out.chips = (get(S, ['chips', 'chips']) || []).map(c => ({v: c.value, dis: !!c.disabled, why: c.disabledReason}));
    const limits = get(S, ['bets', 'betLimits']) || {};
    out.min_bet = one ? (at(limits, 101) && at(limits, 101).min != null ? at(limits, 101).min
                                                                         : get(S, ['bets', 'tableLimits', 'min']))
                      : at(limits, 100) && at(limits, 100).min;
    out.seats = [];
    out.my_seats = [];
    out.free = [];
    if (one) {
      out.one = true;
      out.dealer = one.dealerCards || [];
      out.hidden = !!one.isHiddenCardDealt;
      out.split = !!one.isSplit;
      const hand = (h, src) => (src ? {h, c: src.cards || [], sc: src.score, dec: src.decision,
                                       dact: src.decisionAction, res: src.result} : null);
      out.ohands = (one.isSplit ? [hand('H0', one.playerHand0), hand('H1', one.playerHand1)]
                                : [hand('H0', one.playerHand)]).filter(h => h);
      out.active = one.activeHand != null ? String(one.activeHand) : null;
      out.panel = !!one.showDecisionPanel;
      out.dsel = !!one.decisionSelected;
      const bs = one.decisionButtonStatus || {};
      out.can = {dbl: !!bs.candouble, spl: !!bs.cansplit};
      out.ins_t = one.insuranceOfferTimer;
      out.ins_dec = get(one, ['insuranceDecisionInfo', 'decision']);
      out.gres = one.gameResult != null;
    } else {
      const dealer = bj.dealerInfo || {};
      out.dealer = cardsOf(dealer.cards);
      out.hidden = !!dealer.hiddenCardDealt;
      const seats = bj.seats || {};
      for (let k = 0; k < 7; k++) {
        const s = at(seats, k);
        if (!s) {
          out.free.push(String(k));
          continue;
        }
        const mine = me != null && s.userId === me;
        const info = s.seatInfo || {};
        const hands = [];
        for (const h of ['H0', 'H1', 'H2', 'H3']) {
          const x = info[h];
          if (!x) continue;
          const off = x.decisionOffer ? {id: x.decisionOffer.id, dbl: !!x.decisionOffer.canDouble,
                                          spl: !!x.decisionOffer.canSplit} : null;
          hands.push({h, c: cardsOf(x.cards), sc: x.score, act: !!x.activeHand,
                      prev: Array.isArray(x.previousDec) ? x.previousDec.slice(-6) : [], off, res: x.result});
        }
        out.seats.push({id: String(k), mine, h: hands});
        if (mine) out.my_seats.push(String(k));
      }
    }
  }
}
// the document
const cash = TID('onebj-cashout-button');
const notCash = el => !(cash && cash.contains(el));
if (IS_ONE) {
  out.dbtns = Array.from(document.querySelectorAll('[data-id][data-disabled]')).filter(e => visible(e) && notCash(e))
      .map(e => (e.getAttribute('data-id') || '?') + (e.getAttribute('data-disabled') === 'true' ? '-' : ''));
  out.dpanel = out.dbtns.length > 0;
} else {
  out.dbtns = TIDS('decision-button-clickable').filter(e => visible(e) && notCash(e))
      .map(e => (e.getAttribute('data-id') || '?') + (disabled(e) ? '-' : ''));
  out.dpanel = visible(TID('bj-decision-panel'));
}
out.inactive_popup = visible(TID('inactivity-popup-title'));
out.popup_dom = visible(TID('popup'));
let wallet = TID('wallet-balance-value');
if (!wallet) {
  const mob = TID('wallet-mobile-balance');
  wallet = mob ? mob.querySelector('[data-testid="wallet-mobile-value"]') : null;
}
out.bal_txt = textOf(wallet).slice(0, 24);
if (out.bal == null) {
  const m = out.bal_txt.replace(/[,\s]/g, '').match(/[-+]?\d+(\.\d+)?/);
  out.bal = m ? parseFloat(m[0]) : null;
}
const body = String((document.body && document.body.innerText) || '').slice(0, 400);
out.notlogged = /not logged in/i.test(body);
const msg = TID('status-message');
out.msg = msg ? textOf(msg).slice(0, 40) : null;
return JSON.stringify(out);
