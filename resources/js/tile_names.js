const out = [];
document.querySelectorAll('[data-role="tile-name"]').forEach((e) => {
  const t = (e.textContent || '').trim();
  if (t) out.push(t);
});
return out;
