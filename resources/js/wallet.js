const el = document.querySelector('[data-testid="balance-toggle"]') || document.querySelector('.balance-toggle');
if (!el) return null;
const clean = (el.innerText || el.textContent || '').replace(/[\u200E\u200F\u2066-\u2069]/g, '').trim();
const words = ['USDT', 'USDC', 'BTC', 'ETH', 'TRX', 'KRW', 'USD', 'EUR', 'JPY', 'LTC', 'XRP', 'SOL', 'DOGE'];
let currency = null;
for (const w of words) {
  if (new RegExp('\\b' + w + '\\b').test(clean)) {
    currency = w;
    break;
  }
}
if (!currency) {
  const syms = [['₩', 'KRW'], ['$', 'USD'], ['€', 'EUR'], ['¥', 'JPY'], ['₿', 'BTC']];
  for (const [s, c] of syms) {
    if (clean.includes(s)) {
      currency = c;
      break;
    }
  }
}
const m = clean.match(/\d[\d,]*(?:\.\d+)?/);
let amount = null;
if (m) {
  const v = parseFloat(m[0].replace(/,/g, ''));
  if (v > 0) amount = v;
}
return {amount: amount, currency: currency, text: clean.replace(/\r?\n/g, ' | ')};
