// What a platform tab shows: its storage keys, whether a token is there
// (only its length is looked at), the sign-in and deposit controls, and a
// DB game frame. Visible: a box wider and taller than 2 px.
const vis = el => { const r = el.getBoundingClientRect(); return r.width > 2 && r.height > 2; };
let sig = false, tok = false;
try {
  const ls = window.localStorage;
  sig = ['X-API-TOKEN', 'venueAppListApi', 'venueAppSortListApi'].some(k => ls.getItem(k) !== null);
  tok = (ls.getItem('X-API-TOKEN') || '').length > 8;
} catch (e) { /* storage refused: not a platform page */ }
let login_btn = false, dep = false;
for (const el of document.querySelectorAll('button,a,div,span')) {
  if (el.children.length >= 3) continue;
  const t = (el.textContent || '').trim();
  const isLogin = t === '登录' || t === '登 录', isDep = t === '存款' || t === '充值';
  if ((isLogin || isDep) && vis(el)) { login_btn = login_btn || isLogin; dep = dep || isDep; }
}
const pw = [...document.querySelectorAll('input[type=password]')].some(vis);
const egret = [...document.querySelectorAll('iframe')].some(f => {
  try { return /\/egret[^\/]*\//.test(new URL(f.src, location.href).pathname); } catch (e) { return false; }
});
return {sig, tok, login_btn, pw, dep, ready: document.readyState, egret,
        href: location.href.split(/[?#]/)[0]};
