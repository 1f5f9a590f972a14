// The texts the entry looks for on a platform page or a DB game frame.
const b = ((document.body && document.body.innerText) || '').slice(0, 20000);
const has = words => words.some(w => b.includes(w));
return {expired: has(['链接失效', '请重新进入场馆', '鏈接失效', '請重新進入場館']),
        login: has(['请先登录', '請先登錄']),
        path: location.pathname, err: location.href.startsWith('chrome-error:')};
