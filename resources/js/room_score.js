let s = 0;
if (Q('[data-role="roadItem"]')) s += 100;
if (Q('[data-role="status-text"]')) s += 40;
if (Q('[data-role="bet-spot-Player"]')) s += 20;
if (Q('[data-role="chip"]')) s += 10;
return s * 100000 + Math.min(document.getElementsByTagName('*').length, 99999);
