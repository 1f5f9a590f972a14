const el = Q('[data-role="' + ARG + '"]');
if (!el) return null;
const b = box(el);
return b.w >= 2 && b.h >= 2 ? {x: b.x, y: b.y} : null;
