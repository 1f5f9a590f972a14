// Back to the hall through the router: the kept hall address, else back.
const el = document.querySelector('#app');
const app = el && el.__vue_app__;
const router = app && app.config && app.config.globalProperties && app.config.globalProperties.$router;
if (!router) return 'no_router';
if (window.__vlHall) { router.push(window.__vlHall); return 'hall'; }
router.back();
return 'back';
