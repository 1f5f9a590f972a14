let [code, openMs = 900, applyMs = 1500] = ARG;
return (async () => {
  const codes = ['USD', 'EUR', 'KRW', 'JPY', 'GBP', 'AUD', 'CAD', 'NZD', 'BRL', 'ARS', 'MXN',
                 'IDR', 'INR', 'PHP', 'THB', 'TRY', 'VND', 'CNY', 'RUB', 'CHF', 'PLN', 'ZAR'];
  const text = (e) => (e.innerText || '').trim();
  const findButton = () => {
    for (const b of document.querySelectorAll('button')) {
      if (codes.includes(text(b))) return b;
    }
    return null;
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let btn = findButton();
  if (!btn) return 'no_button';
  if (text(btn) === code) return 'same';
  btn.click();
  await sleep(openMs);
  const opts = Array.from(document.querySelectorAll('span, div, li, button, a'))
      .filter((e) => e.children.length === 0 && text(e) === code && !btn.contains(e));
  if (!opts.length) {
    btn.click();  // close the list again
    return 'no_option';
  }
  const last = opts[opts.length - 1];
  (last.closest('button, [role=option], li, a') || last).click();
  await sleep(applyMs);
  btn = findButton();
  return btn && text(btn) === code ? 'switched' : 'failed';
})();
