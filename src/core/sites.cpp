/*
 * Holds the catalogue of casino sites and their games, and works out which address each site is
 * opened at. Fixed entries live in `sites_`; what changes at run time (current address, server
 * list, main address, customer's own address) lives in `rt_`, one slot per site at the same index,
 * guarded by `m_`. Lookups go through `find` and `find_game`, and the readiness, routing and card
 * answers build on them. Addresses come in by two paths: `apply_server_urls` takes the service's
 * map, `set_custom` takes typed text cleaned by `norm_addr`. `urls` merges both into one list, the
 * customer's address first.
 */
#include "core/sites.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/config.h"
#include "core/num.h"
#include "core/text.h"

#ifndef BRISQUEL_AYX_URL
#define BRISQUEL_AYX_URL ""
#endif
#ifndef BRISQUEL_KAIYUN_URL
#define BRISQUEL_KAIYUN_URL ""
#endif

namespace brisquel::sites {

using core::lower_ascii;
using core::trim;

// A game code is unique only within its site: ayx and kaiyun both list "db_baccarat". Lookups
// therefore need the site and game pair.
std::vector<SiteEntry> builtin_sites() {
  // One menu is copied into both the ayx and kaiyun entries, so an edit here changes both.
  SiteMenu platform{{"真人"}, "/game/realbet", {"进入游戏", "立即游戏", "开始游戏"}};
  return {
      SiteEntry{"stake",
                "Stake",
                config::stake_url(),
                std::nullopt,
                {
                    {"evo_baccarat", "baccarat", "evolution", true, {}, {}, {}},
                    {"evo_blackjack", "blackjack", "evolution", true, {}, {}, {}},
                    {"pp_baccarat", "baccarat", "pragmatic", true, {}, {}, {}},
                    {"pp_blackjack", "blackjack", "pragmatic", true, {}, {}, {}},
                }},
      SiteEntry{"ayx",
                "爱游戏 AYX",
                BRISQUEL_AYX_URL,
                platform,
                {
                    {"db_baccarat", "baccarat", "db", true, {"DB真人"}, {}, {}},
                    {"ayx_live_baccarat", "baccarat", "db", true, {"爱游戏真人"}, {}, {}},
                }},
      SiteEntry{"kaiyun",
                "开云 Kaiyun",
                BRISQUEL_KAIYUN_URL,
                platform,
                {
                    {"db_baccarat", "baccarat", "db", true, {"DB真人"}, {}, {}},
                    {"kaiyun_live_baccarat", "baccarat", "db", true, {"开云真人"}, {}, {}},
                }},
  };
}

// `normalize` hands this pair back without looking it up, so the catalogue has to contain it.
Pair default_pair() { return {std::string(DEFAULT_SITE), std::string(DEFAULT_GAME)}; }

// Display order only. A code listed here but absent from the catalogue is skipped by `list_sites`,
// and a site missing here still shows, after these.
const std::vector<std::string>& order() {
  static const std::vector<std::string> o{"stake", "ayx", "kaiyun"};
  return o;
}

// Read afresh on each call, so adding or removing the marker file takes effect without a restart.
// The variable wins when it is "1"; any other value falls through to the file.
bool preview_mode() {
  if (const char* v = std::getenv("BRISQUEL_PREVIEW_GAMES"); v && trim(v) == "1") return true;
  std::error_code ec;
  // The error_code overload turns a failed file check into false instead of an exception.
  return std::filesystem::exists(config::data_dir() / "preview_games.on", ec);
}

std::string game_key(std::string_view game) { return "game_" + std::string(game); }

Catalogue::Catalogue(std::vector<SiteEntry> sites) : sites_(std::move(sites)) {
  // `rt_` must get its slots in the order of `sites_`, because the other methods index it by the
  // entry's offset in `sites_`.
  for (const auto& s : sites_) rt_.push_back(Runtime{s.url, {}, {}, std::nullopt});
}

void Catalogue::set_sites(std::vector<SiteEntry> sites) {
  std::lock_guard g(m_);
  sites_ = std::move(sites);
  // Rebuilding the slots drops server lists and custom addresses along with the old sites; each
  // site starts again from its entry's url.
  rt_.clear();
  for (const auto& s : sites_) rt_.push_back(Runtime{s.url, {}, {}, std::nullopt});
}

// The pointer leads into `sites_`, so it lasts only until `set_sites` replaces the list. Callers
// also subtract `sites_.data()` from it to get the `rt_` index.
const SiteEntry* Catalogue::find(std::string_view site) const {
  for (const auto& s : sites_)
    if (s.code == site) return &s;
  return nullptr;
}

const GameEntry* Catalogue::find_game(const SiteEntry& s, std::string_view game) const {
  for (const auto& g : s.games)
    if (g.code == game) return &g;
  return nullptr;
}

std::vector<std::string> Catalogue::list_sites() const {
  std::vector<std::string> out;
  for (const auto& code : order())
    if (find(code)) out.push_back(code);
  // Second pass: sites that `order()` does not name follow in catalogue order, and the search
  // keeps those already added from appearing twice.
  for (const auto& s : sites_)
    if (std::find(out.begin(), out.end(), s.code) == out.end()) out.push_back(s.code);
  return out;
}

std::string Catalogue::brand(std::string_view site) const {
  const SiteEntry* s = find(site);
  return s ? s->brand : std::string(site);
}

std::string Catalogue::url(std::string_view site) const {
  const SiteEntry* s = find(site);
  if (!s) return "";
  std::lock_guard g(m_);
  return rt_[s - sites_.data()].url;
}

bool Catalogue::is_db_site(std::string_view site) const {
  const SiteEntry* s = find(site);
  if (!s) return false;
  return std::any_of(s->games.begin(), s->games.end(), [](const GameEntry& g) { return g.provider == "db"; });
}

std::vector<std::string> Catalogue::games_for(std::string_view site) const {
  std::vector<std::string> out;
  const SiteEntry* s = find(site);
  if (!s) return out;
  // Preview mode may touch the disk, so it is asked at most once per call, and only when a hidden
  // game turns up.
  bool preview = false, asked = false;
  for (const auto& g : s->games) {
    if (g.hidden.value_or(false)) {
      if (!asked) preview = preview_mode(), asked = true;
      if (!preview) continue;
    }
    out.push_back(g.code);
  }
  return out;
}

// Returns a copy of the fields, so the result stays usable after the catalogue changes.
std::optional<SiteGame> Catalogue::get(std::string_view site, std::string_view game) const {
  const SiteEntry* s = find(site);
  if (!s) return std::nullopt;
  const GameEntry* g = find_game(*s, game);
  if (!g) return std::nullopt;
  return SiteGame{s->code, g->code, g->kind, g->provider, g->ready, g->card, g->hidden, g->dev};
}

bool Catalogue::is_ready(std::string_view site, std::string_view game) const {
  const SiteEntry* s = find(site);
  const GameEntry* g = s ? find_game(*s, game) : nullptr;
  if (!g) return false;
  if (g->ready) return true;
  if (g->dev.value_or(false)) return false;
  return preview_mode() && (g->kind == "blackjack" || g->provider == "pragmatic");
}

// An unknown site gives the default pair; a known site with an unknown game keeps the site and
// takes its first visible game. For example ("ayx", "evo_baccarat") becomes ("ayx",
// "db_baccarat"). A hidden game named exactly is kept, since `find_game` does not look at
// `hidden`.
Pair Catalogue::normalize(std::string_view site, std::string_view game) const {
  const SiteEntry* s = find(site);
  if (!s) return default_pair();
  if (find_game(*s, game)) return {std::string(site), std::string(game)};
  auto games = games_for(site);
  if (games.empty()) return default_pair();
  return {std::string(site), games.front()};
}

std::optional<std::string> Catalogue::route(std::string_view site, std::string_view game) const {
  auto sg = get(site, game);
  if (!sg || !is_ready(site, game)) return std::nullopt;
  if (sg->kind == "baccarat") {
    if (sg->provider == "evolution" || sg->provider == "pragmatic") return "baccarat_evo";
    if (sg->provider == "db") return "baccarat_db";
    return std::nullopt;
  }
  if (sg->kind == "blackjack") return "blackjack";
  return std::nullopt;
}

std::optional<SiteMenu> Catalogue::menu(std::string_view site) const {
  const SiteEntry* s = find(site);
  if (!s) return std::nullopt;
  return s->menu;
}

std::vector<std::string> Catalogue::card(std::string_view site, std::string_view game) const {
  auto sg = get(site, game);
  return sg ? sg->card : std::vector<std::string>{};
}

namespace {

// An address the service may hand us: http(s), under 300 characters.
std::optional<std::string> acceptable(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string t = trim(v.get_ref<const std::string&>());
  std::string low = lower_ascii(t);
  if (!core::starts_with(low, "https://") && !core::starts_with(low, "http://")) return std::nullopt;
  // Counted before the trailing slashes are cut: 299 characters pass, 300 do not.
  if (core::utf8_length(t) >= 300) return std::nullopt;
  while (!t.empty() && t.back() == '/') t.pop_back();
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

// Each value is either an object with "urls" and "main" or a single address string. Unknown sites
// and sites without an acceptable address are skipped and keep what they had. Returns how many
// sites changed.
int Catalogue::apply_server_urls(const nlohmann::json& map) {
  if (!map.is_object()) return 0;
  int changed = 0;
  for (auto it = map.begin(); it != map.end(); ++it) {
    const SiteEntry* s = find(it.key());
    if (!s) continue;
    const auto& val = it.value();
    std::vector<std::string> list;
    std::optional<std::string> main;
    if (val.is_object()) {
      auto u = val.find("urls");
      if (u != val.end() && u->is_array())
        for (const auto& e : *u)
          if (auto a = acceptable(e)) list.push_back(*a);
      auto m = val.find("main");
      if (m != val.end()) main = acceptable(*m);
      // Without an acceptable "main", the first acceptable entry of "urls" takes its place.
      if (!main && !list.empty()) main = list.front();
    } else if (auto a = acceptable(val)) {
      main = *a;
      list = {*a};
    } else {
      continue;
    }
    if (!main) continue;
    // The list must contain the main address: urls [A, B] with main C is stored as [C, A, B].
    if (std::find(list.begin(), list.end(), *main) == list.end()) list.insert(list.begin(), *main);

    std::lock_guard g(m_);
    Runtime& rt = rt_[s - sites_.data()];
    bool site_changed = rt.urls != list;
    rt.urls = list;
    rt.main = *main;
    // Stake keeps the url from its entry whatever the service sends; the other sites follow the
    // main address.
    if (s->code != "stake" && rt.url != *main) {
      rt.url = *main;
      site_changed = true;
    }
    if (site_changed) ++changed;
  }
  return changed;
}

// The caller must hold `m_`. The main address comes first, the rest in the service's order; until
// the service has sent a list, the site's current url stands alone, or nothing if that is empty.
std::vector<std::string> Catalogue::server_urls_locked(std::size_t idx) const {
  const Runtime& rt = rt_[idx];
  if (rt.urls.empty()) {
    if (rt.url.empty()) return {};
    return {rt.url};
  }
  std::vector<std::string> out{rt.main};
  for (const auto& u : rt.urls)
    if (u != rt.main) out.push_back(u);
  return out;
}

std::vector<std::string> Catalogue::server_urls(std::string_view site) const {
  const SiteEntry* s = find(site);
  if (!s) return {};
  std::lock_guard g(m_);
  return server_urls_locked(s - sites_.data());
}

std::vector<std::string> Catalogue::urls(std::string_view site) const {
  const SiteEntry* s = find(site);
  if (!s) return {};
  std::lock_guard g(m_);
  std::size_t idx = s - sites_.data();
  auto list = server_urls_locked(idx);
  const auto& c = rt_[idx].custom;
  if (!c) return list;
  // The customer's address leads and is left out of the rest: custom B over [A, B] gives [B, A].
  std::vector<std::string> out{*c};
  for (const auto& u : list)
    if (u != *c) out.push_back(u);
  return out;
}

// Stake takes no custom address. Empty or refused text stores nothing, which clears an earlier
// address; the return value is what was stored.
std::optional<std::string> Catalogue::set_custom(std::string_view site, const std::optional<std::string>& typed) {
  const SiteEntry* s = find(site);
  if (!s || s->code == "stake") return std::nullopt;
  auto addr = norm_addr(typed);
  std::lock_guard g(m_);
  rt_[s - sites_.data()].custom = addr;
  return addr;
}

std::optional<std::string> Catalogue::custom(std::string_view site) const {
  const SiteEntry* s = find(site);
  if (!s) return std::nullopt;
  std::lock_guard g(m_);
  return rt_[s - sites_.data()].custom;
}

namespace {

// 63 characters is the DNS limit for one label. The cast to unsigned char matters because
// `isalnum` is undefined for negative values.
bool is_host_label(std::string_view l) {
  if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
  for (char c : l)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

bool is_host_name(std::string_view h) {
  if (h.size() > 253) return false;
  auto labels = core::split(h, '.');
  if (labels.size() < 2) return false;
  for (const auto& l : labels)
    if (!is_host_label(l)) return false;
  const std::string& last = labels.back();
  // A last label must start with a letter, so a dotted number fails here and is left to `is_ipv4`.
  return last.size() >= 2 && std::isalpha(static_cast<unsigned char>(last.front()));
}

bool is_ipv4(std::string_view h) {
  auto groups = core::split(h, '.');
  if (groups.size() != 4) return false;
  for (const auto& g : groups) {
    if (g.empty() || g.size() > 3) return false;
    for (char c : g)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string first_label(const std::string& host) { return lower_ascii(host.substr(0, host.find('.'))); }

}  // namespace

// Reduces typed text to scheme, host and any unusual port, in lower case; path, query and fragment
// are dropped. Nothing is returned for input it refuses.
std::optional<std::string> norm_addr(const std::optional<std::string>& raw) {
  std::string t = trim(raw.value_or(""));
  // Full-width stops and colons, as Chinese keyboards type them, are replaced first, because the
  // scheme, port and host are all split on the ASCII forms.
  t = core::replace_all(t, "。", ".");
  t = core::replace_all(t, "：", ":");
  if (t.empty() || core::utf8_length(t) > 300 || core::has_space(t)) return std::nullopt;
  if (t.find("://") == std::string::npos) {
    std::size_t k = 0;
    while (k < t.size() && t[k] == '/') ++k;
    // Text without a scheme gets https; leading slashes go first so that a pasted "//host" does
    // not end up with an empty host.
    t = "https://" + t.substr(k);
  }
  std::size_t sep = t.find("://");
  std::string scheme = lower_ascii(t.substr(0, sep));
  std::string rest = t.substr(sep + 3);
  std::string netloc = rest.substr(0, rest.find_first_of("/?#"));
  if (netloc.find('@') != std::string::npos) return std::nullopt;  // user name or password
  if (scheme != "http" && scheme != "https") return std::nullopt;

  std::string host = netloc;
  std::optional<long long> port;
  // Splits at the last colon. An earlier colon stays in the host and fails the label check, so
  // IPv6 literals are refused. A colon with nothing after it counts as no port.
  if (auto colon = netloc.rfind(':'); colon != std::string::npos) {
    host = netloc.substr(0, colon);
    std::string p = netloc.substr(colon + 1);
    if (!p.empty()) {
      for (char c : p)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      port = core::parse_integer(p);
      if (!port || *port < 0 || *port > 65535) return std::nullopt;
    }
  }
  host = lower_ascii(host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return std::nullopt;
  if (!is_host_name(host) && !is_ipv4(host)) return std::nullopt;

  // The casino site itself and the provider's game host are never a customer's address.
  std::string stake = first_label(config::stake_host());
  std::string evo = first_label(config::evo_host());
  // The empty check matters: with an empty label the search would be for "." alone and refuse
  // every dotted host. The label plus its dot is matched anywhere in the host, so subdomains and
  // other endings are caught too.
  if (!stake.empty() && host.find(stake + ".") != std::string::npos) return std::nullopt;
  if (!evo.empty() && host.find(evo) != std::string::npos) return std::nullopt;

  std::string out = scheme + "://" + host;
  long long def = scheme == "https" ? 443 : 80;
  // The scheme's own port is left out, so https with 443 equals https without a port, while https
  // with 80 keeps ":80". `urls` relies on this to spot duplicates by plain comparison.
  if (port && *port != def) out += ":" + std::to_string(*port);
  return out;
}

// The one shared instance, built on first use; the language makes that initialisation thread-safe.
Catalogue& catalogue() {
  static Catalogue c(builtin_sites());
  return c;
}

}  // namespace brisquel::sites
