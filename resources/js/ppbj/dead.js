// Whether the page shows the provider's signed-out or expired screen:
// {path, dead} from the first 800 characters of the body text.
const t = String((document.body && document.body.innerText) || '').slice(0, 800).toLowerCase();
const dead = /not logged in/.test(t) || /session\s+(has\s+)?expired/.test(t) || /session[\s\S]*terminated/.test(t);
return JSON.stringify({path: PATH, dead});
