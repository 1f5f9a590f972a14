const sels = ['[data-role="footer-balance"]', '[data-role="balance-label-value"]',
              '[data-role="balance-label"]', '[data-role="balance"]'];
let el = null;
for (const s of sels) {
  el = document.querySelector(s);
  if (el) break;
}
if (!el) return null;
// Korean-won amounts come with direction marks mixed in.
const clean = (el.innerText || el.textContent || '').replace(/[\u200E\u200F\u2066-\u2069]/g, '').trim();
const m = clean.match(/([^\d\s]{0,3})\s*(\d[\d,.]*)/);
if (!m) return null;
const symbol = m[1].trim();
const amount = parseFloat(m[2].replace(/,/g, ''));
const codes = {'₩': 'KRW', '$': 'USD', 'US$': 'USD', '€': 'EUR', '¥': 'JPY', '₿': 'BTC'};
return {
  amount: Number.isFinite(amount) ? amount : null,
  symbol: symbol,
  currency: Object.prototype.hasOwnProperty.call(codes, symbol) ? codes[symbol] : null,
  raw: Array.from(clean).slice(0, 40).join(''),
};
