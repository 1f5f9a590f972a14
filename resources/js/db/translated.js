// Whether Chrome's page translation changed this page, and its load state.
const root = document.documentElement;
const translated = /translated-(ltr|rtl)/.test(root.className || '') ||
  [...document.querySelectorAll('font')].some(f => (f.getAttribute('style') || '').includes('vertical-align'));
return {translated, ready: document.readyState};
