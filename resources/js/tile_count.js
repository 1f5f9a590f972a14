let named = 0, drawn = 0;
for (const t of document.querySelectorAll('[data-role="grid-list-item"]')) {
  if (!t.querySelector('[data-role="tile-name"]')) continue;
  named++;
  if (t.querySelector('[data-role="history-roads"] canvas')) drawn++;
}
return named ? named + '/' + drawn : '';
