const v = Q('[data-role^="current-view"]');
return v ? v.getAttribute('data-role').replace(/^current-view-/, '') : null;
