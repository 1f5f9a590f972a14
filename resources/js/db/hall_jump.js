// Finds the hall list component in the Vue tree and scrolls it to the row
// that holds table ARG.
const el = document.querySelector('#app');
const app = el && el.__vue_app__;
let root = app && app._instance;
if (!root && app && app._container && app._container._vnode) root = app._container._vnode.component;
if (!root) return {ok: false, why: 'no_app'};
const stack = [root];
let list = null, seen = 0;
while (stack.length && seen < 20000 && !list) {
  const inst = stack.pop();
  seen++;
  try {
    const items = inst.props && inst.props.items;
    if (Array.isArray(items) && items.length > 2 && items[0] && Array.isArray(items[0].value) &&
        inst.proxy && typeof inst.proxy.scrollToItem === 'function') { list = inst; break; }
  } catch (e) { /* an instance we cannot read */ }
  const queue = inst.subTree ? [inst.subTree] : [];
  let nodes = 0;
  while (queue.length && nodes < 5000) {
    const n = queue.shift();
    nodes++;
    if (!n) continue;
    if (n.component) { stack.push(n.component); continue; }
    if (Array.isArray(n.children)) for (const c of n.children) if (c && typeof c === 'object') queue.push(c);
    if (n.suspense && n.suspense.activeBranch) queue.push(n.suspense.activeBranch);
  }
}
if (!list) return {ok: false, why: 'no_scroller'};
const rows = list.props.items;
const row = rows.findIndex(r => Array.isArray(r.value) && r.value.some(e => e && String(e.tableId) === String(ARG)));
if (row < 0) return {ok: false, why: 'not_in_list', rows: rows.length};
list.proxy.scrollToItem(row);
return {ok: true, row, rows: rows.length};
