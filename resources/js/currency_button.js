const codes = ['USD', 'EUR', 'KRW', 'JPY', 'GBP', 'AUD', 'CAD', 'NZD', 'BRL', 'ARS', 'MXN',
               'IDR', 'INR', 'PHP', 'THB', 'TRY', 'VND', 'CNY', 'RUB', 'CHF', 'PLN', 'ZAR'];
for (const b of document.querySelectorAll('button')) {
  const t = (b.innerText || '').trim();
  if (codes.includes(t)) return t;
}
return null;
