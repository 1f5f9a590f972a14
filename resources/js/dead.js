let [words] = ARG;
const text = document.body ? (document.body.innerText || '').toLowerCase() : '';
return words.some((w) => text.includes(w));
