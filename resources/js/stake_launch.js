// Asks the signed-in casino page for a provider game's launch address
// (ARG = {slug, target}). The session token stays in the page. Answers a
// JSON text: {ok: true, url, src} or {ok: false, why}.
const cut = (t) => String(t).slice(0, 60);
return (async () => {
  try {
    const jar = {};
    String(document.cookie || '').split(';').forEach((p) => {
      const i = p.indexOf('=');
      if (i < 0) return;
      let v = p.slice(i + 1);
      try {
        v = decodeURIComponent(v);
      } catch (e) {}
      jar[p.slice(0, i).trim()] = v;
    });
    const src = String(jar.currency_currency || '').replace(/"/g, '').toLowerCase();
    if (!src) return JSON.stringify({ok: false, why: 'no_currency'});
    const query = 'mutation StartThirdPartySession($slug: String!, $source: CurrencyEnum!, $target: CurrencyEnum!) ' +
                  '{ startThirdPartySession(slug: $slug, source: $source, target: $target) { config fair } }';
    const r = await fetch(location.origin + '/_api/v1/graphql', {
      method: 'POST',
      credentials: 'include',
      headers: {'content-type': 'application/json', 'x-access-token': jar.session || '',
                'x-language': document.documentElement.lang || 'en'},
      body: JSON.stringify({query, variables: {slug: ARG.slug, source: src, target: ARG.target}}),
    });
    const j = await r.json();
    if (j && j.errors && j.errors.length) return JSON.stringify({ok: false, why: 'gql:' + cut(j.errors[0].message || '')});
    const cfg = j && j.data && j.data.startThirdPartySession ? j.data.startThirdPartySession.config : null;
    let url = cfg;
    if (typeof cfg === 'string') {
      try {
        const p = JSON.parse(cfg);
        if (typeof p === 'string') url = p;
        else if (p && typeof p === 'object') url = p.url || p.gameUrl || p.launchUrl;
      } catch (e) {
        url = cfg;
      }
    } else if (cfg && typeof cfg === 'object') {
      url = cfg.url || cfg.gameUrl || cfg.launchUrl;
    }
    if (!url || !/^https?:\/\//.test(String(url))) return JSON.stringify({ok: false, why: 'no_url'});
    return JSON.stringify({ok: true, url: String(url), src});
  } catch (e) {
    return JSON.stringify({ok: false, why: 'exc:' + cut(e && e.message ? e.message : e)});
  }
})();
