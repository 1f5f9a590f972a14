// What a card click does (ARG: {gt, tid}): join the table through the kept
// presenter, then move the router to the table.
const el = document.querySelector('#app');
const app = el && el.__vue_app__;
const router = app && app.config && app.config.globalProperties && app.config.globalProperties.$router;
if (!router) return 'no_router';
const cur = router.currentRoute && router.currentRoute.value;
if (!cur || !(cur.name === 'hall' || String(cur.path || '').includes('/hall'))) return 'not_hall';
const p = window.__vlPs && window.__vlPs[String(ARG.gt)];
if (!p || typeof p.joinGame !== 'function' || !p.pClass) return 'no_presenter';
const t = store(ARG.tid);
if (!t || String(t.gameTypeId) !== String(ARG.gt)) return 'no_table';
window.__vlHall = cur.fullPath;
p.joinGame(p.pClass, {tableId: t.tableId, gameTypeId: t.gameTypeId, videoUrl: t.videoUrl,
                      gameCasinoId: t.gameCasinoId, dealerPicTable: t.dealerPicTable}, undefined);
router.replace({path: '/game/' + ARG.gt + '/' + ARG.tid, query: cur.query});
return 'ok';
