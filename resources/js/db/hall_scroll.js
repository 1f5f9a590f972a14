// The hall's virtual list (ARG: a scroll position or null): where it stands
// and which cards it draws now.
const sc = all('.vue-recycle-scroller')[0];
if (!sc) return {ok: false, why: 'no_scroller'};
if (ARG !== null && ARG !== undefined) sc.scrollTop = ARG;
return {ok: true, top: sc.scrollTop, h: sc.scrollHeight, ch: sc.clientHeight,
        ids: all('div.game.isHallGame', sc).map(c => String(c.id))};
