// Run on every new document of the platform tab: asks Chrome not to
// translate the page, whose texts the entry finds its way by.
const mark = () => {
  const root = document.documentElement;
  if (!root) return;
  root.setAttribute('translate', 'no');
  root.classList.add('notranslate');
  if (!document.querySelector('meta[name="google"][content="notranslate"]')) {
    const m = document.createElement('meta');
    m.name = 'google';
    m.content = 'notranslate';
    (document.head || root).appendChild(m);
  }
};
// A new document has no root yet when this runs: mark it as soon as the
// parser puts one in, before the page's own scripts.
if (document.documentElement) mark();
else {
  const watch = new MutationObserver(() => {
    if (document.documentElement) { watch.disconnect(); mark(); }
  });
  watch.observe(document, {childList: true});
}
document.addEventListener('DOMContentLoaded', mark);
return 'ok';
