const el = Q('[data-role="table-name"]');
return el ? String(el.textContent).trim() : null;
