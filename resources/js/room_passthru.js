let n = 0;
for (const el of QA('[data-role="popup-container"]')) {
  if (el.style.pointerEvents !== 'none') { el.style.pointerEvents = 'none'; n++; }
}
return n;
