// Shows the blackjack category of the provider's lobby (a category switch:
// no money). Answers "already", "ok" or "none".
const where = String(location.pathname || '') + String(location.hash || '');
if (where.indexOf('/category/blackjack') >= 0) return 'already';
const el = document.querySelector('[data-testid="lobby-category-blackjack"]');
if (!el) return 'none';
el.click();
return 'ok';
