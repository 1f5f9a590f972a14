#include "providers/pp_adapter.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <regex>
#include <thread>

#include "browser/chrome.h"
#include "browser/tabs.h"
#include "browser/wallet.h"
#include "core/best_effort.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "core/web_address.h"
#include "platform/os.h"
#include "providers/evo_board.h"
#include "providers/pp_room.h"
#include "providers/table_kit.h"

namespace brisquel::pp_adapter {

namespace jx = core::jsonx;
using chrome::CDPError;
using table_kit::format;

namespace {

double now() { return core::clock().now(); }
void pause(double s) { core::clock().sleep_for(core::Seconds(s)); }
// An empty needle counts as not found, unlike with find, which would report a match at 0.
bool has(std::string_view hay, std::string_view needle) {
  return !needle.empty() && hay.find(needle) != std::string_view::npos;
}
bool on_stake(std::string_view url) { return core::on_host(url, config::stake_host()); }

// "scheme", "host[:port]" of an address; empty parts when it has none.
std::pair<std::string, std::string> scheme_host(std::string_view u) {
  // The scheme comes back in lower case and the host keeps its port. Text without "://", or with
  // nothing before it, gives two empty strings.
  auto sep = u.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  std::string scheme = core::lower_ascii(u.substr(0, sep));
  std::string_view rest = u.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Anything up to the last @ is login data; left in, it would be taken for part of the host.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return {scheme, std::string(rest)};
}

// A code without an entry stands for itself, so CAD is shown as "CAD".
std::string symbol_of(const std::string& cur) {
  static const std::map<std::string, std::string> sym{
      {"USD", "$"}, {"KRW", "\xE2\x82\xA9"}, {"EUR", "\xE2\x82\xAC"}, {"GBP", "\xC2\xA3"}, {"JPY", "\xC2\xA5"}};
  auto it = sym.find(cur);
  return it == sym.end() ? cur : it->second;
}

// The value of `key` in the query of an address; nothing when absent.
std::optional<std::string> query_value(std::string_view u, std::string_view key) {
  auto q = u.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = u.substr(q + 1);
  query = query.substr(0, query.find('#'));
  for (const auto& part : core::split(query, '&')) {
    auto eq = part.find('=');
    // A key without "=" is present with an empty value, which differs from an absent key. Values
    // come back as written, without percent-decoding.
    if (part.substr(0, eq) == key) return eq == std::string::npos ? "" : part.substr(eq + 1);
  }
  return std::nullopt;
}

}  // namespace

// ---- pure parts ----

std::string _cur_of(std::string_view text) {
  // Symbols are tried before codes: "₩5,000" gives KRW at once, while "5 EUR" holds no symbol and
  // goes on to the code search. Text with neither gives an empty string.
  static const std::pair<const char*, const char*> symbols[] = {
      {"$", "USD"}, {"\xE2\x82\xA9", "KRW"}, {"\xE2\x82\xAC", "EUR"}, {"\xC2\xA3", "GBP"}};
  for (const auto& [s, code] : symbols)
    if (has(text, s)) return code;
  // A code of its own: no letter or digit on either side ("USDT" is none).
  static const std::regex code_re("(^|[^A-Za-z0-9])([A-Z]{3})(?![A-Za-z0-9])");
  std::match_results<std::string_view::const_iterator> m;
  // The expression has to consume the character before the code, so the code itself is group 2.
  if (std::regex_search(text.begin(), text.end(), m, code_re)) return m[2].str();
  return "";
}

std::string _lang_from_url(std::string_view address) {
  // "lang" goes before "language", and an empty value counts as absent.
  for (const char* key : {"lang", "language"})
    if (auto v = query_value(address, key); v && !v->empty()) return *v;
  return "ko";
}

std::optional<std::string> currency_in_url(std::string_view address) {
  // The equals sign may be percent-encoded, as it is when the currency sits inside another
  // parameter's value.
  static const std::regex re("currency(?:%3D|%3d|=)([A-Z]{3})");
  std::match_results<std::string_view::const_iterator> m;
  if (std::regex_search(address.begin(), address.end(), m, re)) return m[1].str();
  return std::nullopt;
}

double _composable(double amount, const std::vector<double>& chips) {
  return table_kit::composable(amount, chips, MAX_CHIPS, 0.01);
}

// An open window with less than MIN_OPEN_LEFT remaining is reported as closed; an unknown
// remaining time counts as enough. "dead" also reads as closed here, so code that must recognise a
// dead room asks pp_room::phase instead.
std::string phase_of(const std::string& word, std::optional<double> left) {
  if (word == "open") return !left || *left >= MIN_OPEN_LEFT ? "open" : "closed";
  if (word == "closed" || word == "dead") return "closed";
  return "unknown";
}

// A 1920 by 1080 screen gives 1400 by 960. A 1366 by 768 screen gives 1326 by 700, since 768 - 80
// = 688 lies below the height floor of 700.
std::pair<int, int> wide_size(int screen_w, int screen_h) {
  return {std::min(1400, screen_w - 40), std::min(960, std::max(700, screen_h - 80))};
}

bool usable_ws_url(std::string_view address) {
  auto [scheme, host] = scheme_host(address);
  // A host starting with ":" is a port with no name before it.
  return (scheme == "ws" || scheme == "wss") && !host.empty() && host[0] != ':';
}

std::optional<std::string> origin_of(std::string_view address) {
  auto [scheme, host] = scheme_host(address);
  if ((scheme != "http" && scheme != "https") || host.empty() || host[0] == ':') return std::nullopt;
  return scheme + "://" + host;
}

// ---- seams ----

Seams default_seams() {
  Seams s;
  s.all_targets = [] { return chrome::own_targets(); };  // the user's tabs are never the game's
  s.stake_tab = [] { return chrome::stake_tab(); };
  s.host_tab = [] { return pp_room::host_tab(); };
  // Opens its own connection for the one reading; an answer that is not a number gives nothing,
  // and _ensure_wide then leaves the window alone.
  s.inner_width = [](const DevToolsTarget& t) -> std::optional<int> {
    chrome::Page p(t);
    json v = p.eval("innerWidth", 6);
    if (!v.is_number()) return std::nullopt;
    return v.get<int>();
  };
  s.set_window_size = [](int w, int h) { return chrome::set_window_size(w, h); };
  s.screen_size = [] { return platform::screen_size(); };
  s.enter_table = [](const std::string& id, double timeout) { return pp_room::enter_table(id, timeout); };
  s.room_state = [] { return pp_room::state(); };
  s.feed_alive = [] { return pp_feed::feed_alive(); };
  s.feed_rows = [](bool all) { return pp_feed::feed_lobby_rows(all); };
  s.table_by_code = [](const std::string& code) { return pp_feed::table_by_code(code); };
  // A flag is on when a file of that name exists under the data path. With the error_code form a
  // file system error reads as off instead of throwing.
  s.flag = [](const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(config::data_path(name), ec);
  };
  s.log = [](std::string_view line) { pp_room::_clog(line); };
  return s;
}

// ---- the adapter ----

PpAdapter::PpAdapter(Seams seams) : ProviderAdapter("pragmatic"), io_(std::move(seams)) {
  // The typed pointers and the base class's lobby_ and room_ share the same two objects, which
  // reach back into this adapter for their state.
  pp_lobby_ = std::make_shared<PpLobby>(*this, log_);
  pp_room_ = std::make_shared<PpRoom>(*this, log_, armed_);
  lobby_ = pp_lobby_;
  room_ = pp_room_;
}

// Workers use this adapter and its marks, so they must end before the members go. Destruction can
// therefore wait for a feed start still in progress.
PpAdapter::~PpAdapter() { join_workers(); }

void PpAdapter::join_workers() {
  std::vector<Worker> all;
  {
    // The list is taken out under the lock and joined outside it, so the lock is not held while a
    // thread finishes.
    std::lock_guard g(workers_m_);
    all.swap(workers_);
  }
  for (auto& w : all)
    if (w.thread.joinable()) w.thread.join();
}

// Runs one background job per mark and answers false while the mark is already set. The mark is
// held by reference and must outlive the thread, which the join in the destructor ensures for the
// adapter's own marks.
bool PpAdapter::start_marked(std::atomic<bool>& mark, std::function<void()> job) {
  bool expected = false;
  if (!mark.compare_exchange_strong(expected, true)) return false;
  std::lock_guard g(workers_m_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    // A worker whose done flag is set has finished its job, so this join does not wait for feed
    // work. Reaping here keeps the list from growing with each start.
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([&mark, done, job = std::move(job)] {
                        core::best_effort(job);  // a failed start leaves the feed as it was; the next call tries again
                        // Cleared before done is set, and after a failed job too, so a new job can
                        // begin even before this thread has been joined.
                        mark.store(false);
                        done->store(true);
                      }),
                      done});
  return true;
}

void PpAdapter::set_waits(const EntryWaits& w) {
  std::lock_guard g(s_m_);
  waits_ = w;
}

EntryWaits PpAdapter::waits() const {
  std::lock_guard g(s_m_);
  return waits_;
}

void PpAdapter::configure(const std::string& site, const std::string& game) {
  ProviderAdapter::configure(site, game);
  std::lock_guard g(s_m_);
  S_.site = site;
  S_.game = game;
}

// Uses the payout that place_bet stored for the table of the latest placed bet. Until one is
// known, or when it holds no banker payout, the caller's default stands.
double PpAdapter::banker_rate(bool, double def) const {
  std::lock_guard g(s_m_);
  return banker_payout(S_.bet_payout).value_or(def);
}

// A row without a rule profile is refused like one with special rules.
bool PpAdapter::eligible(const LobbyRow& row) { return jx::text(*row.extra, "rule_profile") == "standard"; }

PpState PpAdapter::snapshot() const {
  std::lock_guard g(s_m_);
  return S_;
}

std::map<std::string, std::pair<std::string, double>> PpAdapter::seen_min() const {
  std::lock_guard g(s_m_);
  return {seen_min_.begin(), seen_min_.end()};
}

void PpAdapter::_log(std::string_view text) const {
  core::best_effort([&] { io_.log(text); });
}

bool PpAdapter::_flag(const std::string& name) const {
  try {
    return io_.flag(name);
  } catch (...) {
    return false;
  }
}

// A dedicated tab is used when the flag asks for it or when an Evolution frame sits anywhere below
// the Stake tab, since navigating that tab would throw the Evolution game out.
bool PpAdapter::_use_dedicated() {
  if (_flag(DEDICATED_FLAG)) return true;
  try {
    auto stake = io_.stake_tab();
    if (!stake) return false;
    const auto all = io_.all_targets();
    std::map<std::string, const DevToolsTarget*> by_id;
    for (const auto& t : all) by_id[t.id] = &t;
    const std::string evo = config::evo_host();
    for (const auto& t : all) {
      if (t.type != "iframe" || !core::on_host(t.url, evo)) continue;
      std::set<std::string> seen{t.id};
      // Climbs from the frame through its parents: a frame inside a frame inside the Stake tab is
      // found on the second step. The set of visited ids stops the climb if the parent links form
      // a loop.
      for (std::string up = t.parent_id; !up.empty() && seen.insert(up).second;) {
        if (up == stake->id) return true;
        auto it = by_id.find(up);
        if (it == by_id.end()) break;
        up = it->second->parent_id;
      }
    }
  } catch (...) {
    // an unreadable target list: the Stake tab serves
  }
  return false;
}

std::optional<DevToolsTarget> PpAdapter::dedicated_tab() {
  std::vector<DevToolsTarget> all;
  try {
    all = io_.all_targets();
  } catch (...) {
    return std::nullopt;
  }
  // A page tab outside Stake that already shows a provider address is preferred over the
  // remembered id.
  for (const auto& t : all)
    if (t.type == "page" && !on_stake(t.url) && pp_room::is_pp_url(t.url)) return t;
  std::string id;
  double opened = 0;
  {
    std::lock_guard g(s_m_);
    id = S_.dedicated_id;
    opened = S_.opened_at;
  }
  // A tab just opened may not show the game address yet, so its id is enough for DEDICATED_GRACE
  // seconds. After that the address has to match.
  if (!id.empty() && now() - opened < DEDICATED_GRACE)
    for (const auto& t : all)
      if (t.type == "page" && t.id == id) return t;
  return std::nullopt;
}

std::optional<DevToolsTarget> PpAdapter::game_tab() {
  try {
    return io_.host_tab();
  } catch (...) {
    return std::nullopt;
  }
}

namespace {
// The session of the game frame, counted only once its page has loaded.
bool read_loaded_session() {
  // The cached target list could still lack the frame that has just loaded.
  chrome::forget_targets_cache();
  auto f = pp_room::game_load_frame();
  if (!f) return false;
  auto loaded = pp_room::loaded_game_url(*f);
  return loaded && pp_room::set_session_from_url(*loaded);
}
}  // namespace

// Reads at least once, even with a timeout of zero or less. With `stale` given, a session carrying
// that id does not count, and the wait goes on until another id appears or time runs out.
bool PpAdapter::_wait_session(double timeout, const std::string& stale) {
  const double end = now() + timeout;
  const double poll = waits().session_poll;
  while (true) {
    if (read_loaded_session()) {
      if (stale.empty() || pp_room::session().ssid != stale) return true;
      // the old frame still shows while the new address loads
      auto s = pp_room::session();
      // The read above has just stored the old id again; it is taken out so that a timeout does
      // not leave it behind as the current session.
      s.ssid.clear();
      s.at = 0;
      pp_room::set_session(s);
    }
    if (now() >= end) return false;
    pause(poll);
  }
}

// The settings at hand are tried first because discovery reloads the lobby frame. In the worst
// case this takes two start timeouts plus the discovery wait.
bool PpAdapter::start_then_discover(double start_timeout) {
  if (pp_feed::feed_start(start_timeout)) return true;
  _discover_ws();
  return pp_feed::feed_start(start_timeout);
}

// With `block` the answer is the outcome of the start. Without it a dead feed gives false even
// though a start is now running in the background, so callers look at feed_alive or feed_starting_
// later.
bool PpAdapter::_ensure_feed(bool block) {
  _feed_cur_sync();
  if (io_.feed_alive()) return true;
  const double start = waits().feed_start;
  if (block) return start_then_discover(start);
  start_marked(feed_starting_, [this, start] { start_then_discover(start); });
  return false;
}

void PpAdapter::_feed_cur_sync() {
  std::string want;
  try {
    want = pp_lobby_->game_currency().value_or("");
  } catch (...) {
    return;
  }
  if (want.empty()) return;
  // Must be read before set_currency replaces it, or a change could no longer be seen.
  const auto had = pp_feed::feed_currency();
  pp_feed::set_currency(want);
  // The feed is restarted just when it is alive and was subscribed in another currency, for
  // example USD with KRW now wanted. In the other cases setting the currency is enough.
  if (!had || *had == want || !io_.feed_alive()) return;
  if (feed_recur_.load()) return;
  const std::string old = *had;
  // Stopping and starting again may take 20 s or more, and callers such as feed_tables must not
  // wait for it.
  start_marked(feed_recur_, [this, old, want] {
    _log(format("로비 구독 통화 %s → %s 로 다시 붙음", old.c_str(), want.c_str()));
    pp_feed::feed_stop();
    pp_feed::feed_start(20);
  });
}

// Finds the feed's socket address and casino id by reloading the lobby frame and listening to its
// network events. True needs just the address; the casino id may still be empty when the feed is
// configured.
bool PpAdapter::_discover_ws(double timeout) {
  std::optional<DevToolsTarget> lobby;
  try {
    for (const auto& t : io_.all_targets())
      if (has(t.url, "/apps/lobby/") && !on_stake(t.url)) {
        lobby = t;
        break;
      }
  } catch (...) {
  }
  if (!lobby) return false;
  // A negative timeout stands for the configured discovery wait.
  if (timeout < 0) timeout = waits().discover;
  std::string ws, casino;
  try {
    chrome::Page p(lobby);
    // Has to come before the reload, or the event that names the new socket could be missed.
    p.send("Network.enable");
    // The site nests the lobby frame in the game frame, and Chromium refuses
    // Page.reload to any target that is not a tab: the frame reloads itself.
    p.eval("location.reload(), true");
    const double end = now() + timeout;
    // Ends early once both values are found; otherwise the loop runs until the timeout or until
    // the connection drops.
    while (now() < end && (ws.empty() || casino.empty())) {
      std::optional<std::string> raw;
      try {
        raw = p.read_message(2.0);
      } catch (const CDPError&) {
        break;  // the connection went; what was found stands
      }
      // A plain text search sorts out the bulk of the network events before the costlier JSON
      // parsing.
      if (!raw || (!has(*raw, "webSocketCreated") && !has(*raw, "webSocketFrameSent"))) continue;
      json m = jx::parse(*raw);
      if (!m.is_object()) continue;
      const std::string method = jx::text(m, "method");
      const json* params = jx::get(m, "params");
      if (!params) continue;
      if (method == "Network.webSocketCreated") {
        const std::string url = jx::text(*params, "url");
        // Only a socket address with a host; anything else leaves the feed's settings alone.
        if (core::ends_with(url, "/ws") && usable_ws_url(url)) ws = url;
      } else if (method == "Network.webSocketFrameSent") {
        const json* resp = jx::get(*params, "response");
        const std::string payload = resp ? jx::text(*resp, "payloadData") : "";
        if (!has(payload, "\"casinoId\"")) continue;
        json body = jx::parse(payload);
        if (!body.is_object()) continue;
        // The id may be sent as text or as a whole number; both are kept as text, so 123 becomes
        // "123".
        const json* id = jx::get(body, "casinoId");
        if (id && id->is_string() && !id->get_ref<const std::string&>().empty()) casino = id->get<std::string>();
        else if (id && id->is_number_integer()) casino = std::to_string(id->get<long long>());
      }
    }
    try {
      p.send("Network.disable", json::object(), 4);
    } catch (const CDPError&) {
      // the frame may be reloading; nothing is left switched on that matters
    }
  } catch (const CDPError&) {
    return false;
  }
  if (ws.empty()) return false;
  const std::string origin = origin_of(lobby->url).value_or("");
  pp_feed::configure(ws, casino, origin);
  _log(format("로비 소켓 주소 알아냄: %s · %s", scheme_host(ws).second.c_str(), casino.c_str()));
  return true;
}

// Widens the browser window when the Stake page is narrower than min_w, and waits a little for the
// page to adapt. Failure is swallowed, so callers cannot take a wide window for granted
// afterwards.
void PpAdapter::_ensure_wide(int min_w) {
  try {
    {
      std::lock_guard g(s_m_);
      if (now() - S_.widen_at < WIDEN_EVERY) return;
    }
    auto stake = io_.stake_tab();
    if (!stake) return;
    auto width = io_.inner_width(*stake);
    if (!width || *width >= min_w) return;
    {
      // Stamped before the attempt, so a resize that fails is also not repeated until WIDEN_EVERY
      // has passed. A window that is already wide enough leaves the stamp alone.
      std::lock_guard g(s_m_);
      S_.widen_at = now();
    }
    auto screen = io_.screen_size ? io_.screen_size() : std::nullopt;
    auto [w, h] = wide_size(screen ? screen->first : 1920, screen ? screen->second : 1080);
    const bool ok = io_.set_window_size(w, h);
    _log(format("크롬 창이 좁아(%d) 넓힘 → %s", *width, ok ? "True" : "False"));
    pause(1.5);
  } catch (...) {
    // a window left narrow only hides chips; the bet refuses then
  }
}

// Remembers the smallest chip seen at a table together with its currency. feed_tables uses it to
// raise that table's minimum bet, so a snapshot without a table code, chips or feed row teaches
// nothing.
void PpAdapter::_learn_min_chip(const json& snapshot) {
  try {
    auto code = pp_room::table_code(snapshot);
    auto values = pp_room::chip_values(snapshot);
    if (!code || values.empty()) return;
    auto row = io_.table_by_code(*code);
    if (!row) return;
    const std::string cur = _cur_of(jx::text(snapshot, "bal_txt"));
    std::lock_guard g(s_m_);
    if (!cur.empty()) S_.last_cur = cur;
    seen_min_[(*row)->id] = {cur, *std::min_element(values.begin(), values.end())};
  } catch (...) {
    // learning is a refinement; a failure leaves the lobby's minimum
  }
}

std::shared_ptr<PpAdapter> install() {
  auto a = std::make_shared<PpAdapter>();
  site_adapter::set_pp_adapter(a);
  return a;
}

// ---- the lobby side: entry ----

bool PpLobby::launch(const std::optional<std::string>&, bool) {
  // A running browser is never restarted: the user's Stake sign-in lives in it.
  if (chrome::is_running()) return true;
  return chrome::launch(config::stake_url());
}

bool PpLobby::is_logged_in(double wait) { return chrome::is_logged_in(wait); }

// Brings the browser to a loaded lobby with a live feed, and throws when a stage fails; it never
// returns false. A session already loaded in a room that is not dead skips the sign-in check and
// navigation. Progress callbacks are best effort and cannot stop the entry.
bool PpLobby::enter_evolution(double timeout, ProgressFn progress) {
  auto say = [&](const char* step) {
    if (progress) core::best_effort([&] { progress(step); });
  };
  const double deadline = now() + timeout;
  // One entry at a time; the wait runs on the process clock.
  std::unique_lock<std::timed_mutex> lock(a_.enter_lock_, std::defer_lock);
  while (!lock.try_lock()) {
    if (now() >= deadline) throw std::runtime_error("PP_ENTER_BUSY");
    pause(0.05);
  }
  a_.entering_.store(true);
  // Resets the flag on exceptions as well. Declared after the lock, it is destroyed before the
  // lock is released, so it cannot clear the flag of the next entry.
  struct Clear {
    std::atomic<bool>& f;
    ~Clear() { f.store(false); }
  } clear{a_.entering_};

  auto done = [&] {
    {
      std::lock_guard g(a_.s_m_);
      // The cached readiness answer dates from before the entry and is dropped. board_fresh makes
      // the next board_show open the board once.
      a_.S_.ready.reset();
      a_.S_.board_fresh = true;
    }
    say("lobby_ready");
    return true;
  };

  if (!chrome::is_running()) launch();
  if (pp_room::in_room(a_.io_.room_state())) {
    say("leave_room");
    core::best_effort([] { pp_room::leave(); });  // a room that stays open is read as the lobby's below
  }
  const EntryWaits waits = a_.waits();
  if (read_loaded_session() && pp_room::phase(a_.io_.room_state()) != "dead") {
    // Entered means the engine can see tables: no feed, no entry.
    if (!a_._ensure_feed(true)) throw CDPError(NO_FEED);
    return done();
  }
  if (!is_logged_in(10)) throw CDPError("NOT_LOGGED_IN");

  say("open_lobby");
  auto stake = a_.io_.stake_tab();
  // With no Stake tab to be had, a new one is opened if json_ok holds; otherwise the entry ends
  // with BROWSER_BUSY.
  if (!stake) stake = chrome::settle_stake_tab();
  const std::string lobby_address = config::stake_url() + LOBBY_PATH;
  if (!stake) {
    if (chrome::json_ok()) {
      chrome::open_url(lobby_address);
      std::lock_guard g(a_.s_m_);
      a_.S_.mode = "stake";
    } else {
      throw CDPError(BROWSER_BUSY);
    }
  } else if (a_._use_dedicated()) {
    // Looked up before the launch address is fetched. An existing dedicated tab is navigated
    // again; for a new one the id and opening time are kept, so that dedicated_tab knows it before
    // its address shows the game.
    auto existing = a_.dedicated_tab();
    auto [url, why] = chrome::fetch_launch_url(LOBBY_SLUG, stake);
    if (!url) throw CDPError("PP_LAUNCH_FAILED:" + why);
    auto s = pp_room::session();
    s.lang = _lang_from_url(*url);
    pp_room::set_session(s);
    if (existing) {
      chrome::Page p(existing);
      p.send("Page.navigate", {{"url", *url}});
    } else {
      auto id = chrome::open_url(*url);
      std::lock_guard g(a_.s_m_);
      a_.S_.dedicated_id = id.value_or("");
      a_.S_.opened_at = now();
    }
    {
      std::lock_guard g(a_.s_m_);
      a_.S_.mode = "dedicated";
    }
    a_._log("전용 탭으로 프라그마틱 로비 (스테이크 탭은 에볼루션이 쓰는 중)");
  } else {
    {
      std::lock_guard g(a_.s_m_);
      a_.S_.mode = "stake";
    }
    // A tab already at the lobby address is left alone, so a page still loading is not started
    // over.
    if (!has(stake->url, LOBBY_SLUG)) {
      chrome::Page p(stake);
      p.send("Page.navigate", {{"url", lobby_address}});
      a_._log("스테이크 탭을 프라그마틱 로비로");
    }
  }

  say("wait_iframe");
  // The session wait gets at least session_min seconds even if earlier steps used up the deadline,
  // so an entry may outlast `timeout`.
  if (!a_._wait_session(std::max(deadline - now(), waits.session_min))) throw CDPError(NO_GAME);
  if (auto f = pp_room::game_load_frame()) {
    auto s = pp_room::session();
    s.lang = _lang_from_url(f->url);
    pp_room::set_session(s);
  }

  say("wait_lobby");
  a_._ensure_feed(true);
  // The result of the start is not the last word: a feed that comes alive within this extra time
  // still completes the entry.
  for (const double end = now() + waits.feed_alive; !a_.io_.feed_alive() && now() < end;) pause(1.0);
  if (!a_.io_.feed_alive()) throw CDPError(NO_FEED);
  return done();
}

// Reports a dead room. A failed read gives false, so a passing error does not set off a session
// recovery in open_table.
bool PpLobby::evo_failed() {
  try {
    json st = a_.io_.room_state();
    return st.is_object() && pp_room::phase(st) == "dead";
  } catch (...) {
    return false;
  }
}

// Fetches a new launch address, loads it and waits for a session id other than the old one.
// Standard exceptions are logged and turned into false.
bool PpLobby::recover_session(double timeout) {
  try {
    auto stake = a_.io_.stake_tab();
    if (!stake) return false;
    auto [url, why] = chrome::fetch_launch_url(LOBBY_SLUG, stake);
    if (!url) {
      a_._log(format("세션 복구 실패: 실행 주소 못 받음 (%s)", why.c_str()));
      return false;
    }
    std::string sent = pp_room::navigate(*url);
    std::optional<std::string> mode;
    {
      std::lock_guard g(a_.s_m_);
      mode = a_.S_.mode;
    }
    // Without a game tab a new dedicated one is opened, unless the lobby runs in the Stake tab;
    // there the missing tab is a failure.
    if (sent == "no_tab" && mode != "stake") {
      auto id = chrome::open_url(*url);
      std::lock_guard g(a_.s_m_);
      a_.S_.dedicated_id = id.value_or("");
      a_.S_.opened_at = now();
      sent = "ok";
    }
    if (sent != "ok") {
      a_._log(format("세션 복구 실패: %s", sent.c_str()));
      return false;
    }
    auto s = pp_room::session();
    // Kept before the stored session is cleared, since _wait_session needs it to tell the old
    // frame from the new one.
    const std::string stale = s.ssid;
    s.ssid.clear();
    s.at = 0;
    pp_room::set_session(s);
    // A new launch always brings a new session id; the old frame's is stale.
    const bool ok = a_._wait_session(std::max(timeout, 15.0), stale);
    a_._log(format("세션 복구 %s", ok ? "됨" : "안 됨"));
    if (ok) a_._ensure_feed(false);
    return ok;
  } catch (const std::exception& e) {
    a_._log(format("세션 복구 실패: %s", core::utf8_cut(e.what(), 80).c_str()));
    return false;
  }
}

bool PpLobby::evo_tab() { return a_.game_tab().has_value(); }

// An answer younger than max_age seconds is reused: with 5, one made 3 s ago is returned as it is.
// The lock is released while targets and feed are checked, so other readers of the state need not
// wait.
bool PpLobby::lobby_ready(double max_age) {
  {
    std::lock_guard g(a_.s_m_);
    if (a_.S_.ready && now() - a_.S_.ready->first < max_age) return a_.S_.ready->second;
  }
  bool exists = false;
  try {
    exists = !pp_room::pp_targets().empty();
  } catch (...) {
  }
  bool alive = a_.io_.feed_alive();
  if (exists && !alive) a_._ensure_feed(false);
  // A feed start under way counts as ready as long as a game target exists; without a target the
  // answer is false even with a live feed.
  const bool answer = exists && (alive || a_.feed_starting_.load());
  std::lock_guard g(a_.s_m_);
  a_.S_.ready = std::make_pair(now(), answer);
  return answer;
}

// "ok" means a game target exists, not that the feed is already alive, because its start is left
// to the background. "reopened" means a full entry succeeded.
std::string PpLobby::ensure_lobby() {
  try {
    if (!pp_room::pp_targets().empty()) {
      // The session is first read from the frame's address, which needs no reload. The slower
      // recovery follows when that is not enough.
      if (!pp_room::session_ok())
        if (auto f = pp_room::game_load_frame()) pp_room::set_session_from_url(f->url);
      if (!pp_room::session_ok()) recover_session(40);
      a_._ensure_feed(false);
      return "ok";
    }
    if (is_logged_in(2)) {
      enter_evolution(60);
      return "reopened";
    }
  } catch (...) {
    // an entry that failed here is tried again by the caller's next round
  }
  return "failed";
}

std::string PpLobby::goto_lobby(double timeout) {
  try {
    // Leaving gets at most 12 s even if the caller allows more. A room that cannot be read ends as
    // "failed" without trying to open the lobby.
    if (pp_room::in_room(a_.io_.room_state())) return pp_room::leave(std::min(timeout, 12.0)) ? "left" : "failed";
  } catch (...) {
    return "failed";
  }
  return ensure_lobby();
}

bool PpLobby::feed_alive() { return a_.io_.feed_alive(); }

bool PpLobby::feed_restart() {
  pp_feed::feed_stop();
  return pp_feed::feed_start(20);
}

// Tries the game frame's address, the room's balance text and the browser's own reading, in that
// order, and falls back to USD. Each source has its own guard, so an error in one leads on to the
// next.
std::optional<std::string> PpLobby::game_currency() {
  try {
    if (auto f = pp_room::game_load_frame())
      if (auto c = currency_in_url(f->url)) return c;
  } catch (...) {
  }
  try {
    json st = a_.io_.room_state();
    const std::string cur = _cur_of(jx::text(st, "bal_txt"));
    // _cur_of accepts three capitals standing alone, even a word such as MIN, so its answer counts
    // just when it is a listed game currency.
    if (std::find(chrome::GAME_CUR_CODES.begin(), chrome::GAME_CUR_CODES.end(), cur) != chrome::GAME_CUR_CODES.end())
      return cur;
  } catch (...) {
  }
  try {
    if (auto c = chrome::game_currency(); c && !c->empty()) return c;
  } catch (...) {
  }
  return "USD";
}

// ---- the lobby side: rows, tables, board, balances ----

std::vector<LobbyRow> PpLobby::feed_tables(std::optional<bool> all_tables) {
  // Besides returning the rows, this fills the name-to-id and id-to-rules maps that open_table and
  // place_bet depend on. Any failure gives an empty list.
  try {
    a_._feed_cur_sync();
    auto rows = a_.io_.feed_rows(all_tables.value_or(true));
    std::lock_guard g(a_.s_m_);
    const std::string last = a_.S_.last_cur.value_or("");
    a_.row_ids_.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      LobbyRow& row = rows[i];
      // The very fields seen at this place last time have the same id
      // (fields are never changed while shared).
      auto& [read_from, id] = a_.row_ids_[i];
      // Compares addresses, not contents. Holding the shared fields in row_ids_ keeps them alive,
      // so a new row cannot turn up at the same address and be mistaken for the old one.
      if (&*read_from != &*row.extra) {
        read_from = row.extra;
        const std::string* id_text = row.extra["id"].get_ptr<const std::string*>();
        id = id_text ? *id_text : std::string();
      }
      // The learned chip can raise the minimum but never lower it: a listed 1 with a smallest chip
      // of 5 becomes 5. It applies just while the last currency seen equals the one it was learned
      // in.
      if (!a_.seen_min_.empty())
        if (auto it = a_.seen_min_.find(id); it != a_.seen_min_.end() && it->second.first == last)
          row.min_bet = std::max(row.min_bet, it->second.second);
      const std::string& name = row.name.empty() ? id : row.name;
      // Another table of the same name may have taken the name since: each
      // row sets it again, as the last of a name in the rows' order wins.
      if (auto it = a_.S_.ids.find(name); it == a_.S_.ids.end()) a_.S_.ids.emplace(name, id);
      else if (it->second != id) it->second = id;
      // A row the feed made before (the same fields, held here) has its name
      // and rules in place already; only this call writes them.
      auto& made_from = a_.cfg_from_[id];
      if (made_from && &**made_from == &*row.extra) continue;
      a_.S_.names[id] = name;
      // A result makes new fields with the same rules: kept, not made again.
      static const json no_payout = json::object(), no_rules = json::array(), no_profile = "";
      auto read = [&](const char* key, const json& none) -> const json& {
        return row.extra.contains(key) ? row.extra[key] : none;
      };
      const json &payout = read("payout", no_payout), &rules = read("rules", no_rules),
                 &profile = read("rule_profile", no_profile);
      json& cfg = a_.S_.cfg_by_id[id];
      auto same = [&](const char* key, const json& v) {
        const auto it = cfg.find(key);
        return it != cfg.end() && *it == v;
      };
      // The entry is rewritten only if a value differs or the shape is not exactly these three
      // keys, which spares copying unchanged rules after each result.
      if (!cfg.is_object() || cfg.size() != 3 || !same("payout", payout) || !same("rules", rules) ||
          !same("profile", profile))
        cfg = {{"payout", payout}, {"rules", rules}, {"profile", profile}};
      // Set after the config is in place, so a row interrupted by an exception is worked through
      // again next time.
      made_from = row.extra;
    }
    return rows;
  } catch (...) {
    return {};
  }
}

std::vector<LobbyRow> PpLobby::collect_roads(int, bool, bool, std::optional<bool>) {
  // Waits for a feed start if needed; if that fails, the rows are still read from whatever the
  // feed holds.
  a_._ensure_feed(true);
  return feed_tables(true);
}

std::vector<LobbyRow> PpLobby::pick_tables(const std::vector<LobbyRow>& tables, bool, bool) {
  std::vector<LobbyRow> out;
  for (const auto& r : tables) {
    if (jx::text(*r.extra, "provider") != "pragmatic" || !PpAdapter::eligible(r)) continue;
    // Just an explicit false drops a row here; a missing or non-boolean "open" lets it through to
    // the shuffle test.
    const json* open = jx::get(*r.extra, "open");
    if (open && open->is_boolean() && !open->get<bool>()) continue;
    if (jx::truthy(r.extra.value("shuffle", json(false)))) continue;
    out.push_back(r);
  }
  return out;
}

std::vector<std::string> PpLobby::lobby_tables(int, bool) {
  if (!feed_alive()) return {};
  std::vector<std::string> names;
  for (const auto& r : feed_tables(true)) names.push_back(r.name);
  return names;
}

// Turns the name into a table id, makes sure a session is known and then asks the room side to
// enter. Errors end in false.
bool PpLobby::open_table(const std::string& name, int tries) {
  try {
    a_._ensure_wide();
    core::best_effort([&] { board_hide(); });  // a board left open only covers the lobby
    // Takes the lock for each lookup and gives it back, because feed_tables, called between the
    // two lookups, takes the same lock.
    auto id_of = [&]() -> std::optional<std::string> {
      std::lock_guard g(a_.s_m_);
      auto it = a_.S_.ids.find(name);
      if (it == a_.S_.ids.end()) return std::nullopt;
      return it->second;
    };
    auto id = id_of();
    if (!id && feed_alive()) {
      feed_tables(true);
      id = id_of();
    }
    // A name made of digits alone is taken as the table id itself when no table of that name is
    // known.
    if (!id && core::all_digits(name)) id = name;
    if (!id) return false;
    if (!pp_room::session_ok())
      if (auto f = pp_room::game_load_frame()) pp_room::set_session_from_url(f->url);
    if (!pp_room::session_ok()) {
      a_._log("세션을 몰라 스테이크에서 실행 주소를 다시 받습니다");
      recover_session(40);
      if (!pp_room::session_ok()) return false;
    }
    // The count is held between 1 and 2: 0 tries becomes 1, and 3 becomes 2.
    const int attempts = std::max(1, std::min(tries, 2));
    for (int i = 0; i < attempts; ++i) {
      if (a_.io_.enter_table(*id, 12)) return true;
      // A new session is fetched just for a dead room; other failures are retried after the pause
      // with the session at hand.
      if (evo_failed()) recover_session(60);
      pause(1.0);
    }
  } catch (...) {
    // no table opened; the engine chooses again
  }
  return false;
}

std::optional<BoardReply> PpLobby::board_show(const std::vector<LobbyRow>& rows, const std::optional<std::string>& room,
                                              const std::optional<std::vector<std::string>>& usable,
                                              const std::optional<nlohmann::json>& words,
                                              const std::optional<std::string>& sym,
                                              const std::optional<std::string>& flt) {
  // While an entry moves the tabs the board stays away.
  if (a_.entering()) return BoardReply::parse("");
  auto tab = a_.game_tab();
  if (!tab) return BoardReply::parse("");
  auto reply = chrome::board_show(rows, room, usable, words, sym && !sym->empty() ? *sym : "$", tab, flt);
  if (!reply) return reply;
  bool fresh = false;
  {
    // Read and cleared under one lock, so a single call after an entry opens the board. A board
    // shown for a room uses the mark up without opening.
    std::lock_guard g(a_.s_m_);
    fresh = a_.S_.board_fresh;
    a_.S_.board_fresh = false;
  }
  if (fresh && !room) chrome::board_open(tab);
  return reply;
}

bool PpLobby::board_hide() {
  auto tab = a_.game_tab();
  return tab && chrome::board_hide(tab);
}

bool PpLobby::board_open() {
  auto tab = a_.game_tab();
  return tab && chrome::board_open(tab);
}

bool PpLobby::board_set_filter(const std::string& flt) {
  auto tab = a_.game_tab();
  return tab && chrome::board_set_filter(flt, tab);
}

std::optional<GameBalance> PpLobby::read_game_balance() {
  try {
    // Without an amount in the room snapshot there is no game balance at all, and read_wallet then
    // turns to the browser's wallet reading.
    auto amount = pp_room::balance(a_.io_.room_state());
    if (!amount) return std::nullopt;
    const std::string cur = game_currency().value_or("USD");
    GameBalance b;
    b.amount = amount;
    b.currency = cur;
    b.symbol = symbol_of(cur);
    return b;
  } catch (...) {
    return std::nullopt;
  }
}

WalletReading PpLobby::read_wallet() {
  if (auto b = read_game_balance(); b && b->amount) return {b->amount, b->currency};
  try {
    auto w = chrome::read_wallet();
    return {w.amount, w.currency};
  } catch (...) {
    return {};
  }
}

// ---- the room side ----

RoomState PpRoom::state() {
  // Joins the room snapshot with the feed row of the same table: the snapshot gives phase, money
  // and chips, the row gives the table's id, name and bead road.
  json st = a_.io_.room_state();
  if (!st.is_object()) throw CDPError(NO_STATE);
  const auto values = pp_room::chip_values(st);
  if (!values.empty()) a_._learn_min_chip(st);
  std::optional<pp_feed::PpRow> row;
  if (auto code = pp_room::table_code(st)) {
    row = a_.io_.table_by_code(*code);
    // With a live feed an unknown table code is an error, since the state would lack its table
    // data. With a dead feed the state is returned without a row, and its tid is null.
    if (!row && a_.io_.feed_alive()) throw CDPError(format("방 코드 %s 의 로비 자료가 없음", code->c_str()));
  }
  std::string word = jx::text(st, "phase");
  if (word.empty()) word = "unknown";
  RoomState r;
  r.status = word;
  r.bet_open = word == "open";
  r.balance = pp_room::balance(st);
  r.balance_text = jx::text(st, "bal_txt");
  if (const json* t = jx::get(st, "total"); t && t->is_number()) r.total_bet = t->get<double>();
  if (row) r.bead = (*row)->bead;
  json chips_v = json::array(), chips = json::array();
  if (const json* cs = jx::get(st, "chips"); cs && cs->is_array())
    for (const auto& c : *cs) {
      if (!c.is_object()) continue;
      auto v = core::_num(jx::get(c, "v"));
      if (!v) continue;
      chips_v.push_back(*v);
      const bool dis = jx::truthy(c.value("dis", json(false)));
      chips.push_back({{"label", format("%g", *v)}, {"disabled", dis}});
      r.chips.push_back(RoomChip{format("%g", *v), 0, 0, false});
    }
  // Starts as the raw snapshot, whose "chips" are then replaced by the label form. The raw list
  // has to be read in the loop above before this happens. phase() later takes "pp_phase" and
  // "left" from here.
  r.extra = st;
  r.extra["pp_phase"] = word;
  r.extra["chips_v"] = chips_v;
  r.extra["chips"] = chips;
  r.extra["tid"] = row ? json((*row)->id) : json(nullptr);
  r.extra["name"] = row ? (*row)->name : "";
  r.extra["banker_six"] = json::array();
  return r;
}

// The word in the state goes before the status text, which serves when there is no state or it
// carries no phase. The remaining time comes from the state alone, so a bare "open" status counts
// as open.
std::string PpRoom::phase(const std::optional<std::string>& status, const RoomState* st) {
  std::string word;
  std::optional<double> left;
  if (st) {
    word = jx::text(st->extra, "pp_phase");
    if (const json* l = jx::get(st->extra, "left"); l && l->is_number()) left = l->get<double>();
  }
  if (word.empty() && status) word = *status;
  return phase_of(word, left);
}

bool PpRoom::in_room() {
  try {
    // A readable snapshot with a table code also counts as being in a room, even when
    // pp_room::in_room says no.
    json st = a_.io_.room_state();
    return pp_room::in_room(st) || (jx::is_true(st, "ok") && pp_room::table_code(st).has_value());
  } catch (...) {
    return false;
  }
}

std::string PpRoom::table_name() {
  try {
    return pp_room::table_name(a_.io_.room_state());
  } catch (...) {
    return "";
  }
}

std::optional<double> PpRoom::chip_amount(const std::string& label) {
  // Keeps digits and dots, so "$1,000" reads as 1000 and "0.50" as 0.5. A label that leaves no
  // number, or zero, gives nothing.
  std::string digits;
  for (char c : label)
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') digits += c;
  auto v = core::parse_number(digits);
  if (!v || !std::isfinite(*v) || *v == 0) return std::nullopt;
  return v;
}

bool PpRoom::leave() { return pp_room::leave(); }

bool PpRoom::undo() { return pp_room::cancel_last(); }

PlaceBetResult PpRoom::_refuse(const std::string& message, const core::Reason& rc, double limit) {
  // The refusal is held back while the room still reads open, up to `limit`, so place_bet may take
  // that long to answer.
  table_kit::wait_window_closed([this] { return a_.io_.room_state(); },
                                [](const json& st) { return st.is_object() && pp_room::phase(st) == "open"; }, limit);
  return {false, 0, message, rc};
}

// Works in a fixed order: armed check, window width, room snapshot, a stake the chips can make,
// then the clicks. The result can report a placed bet and an error message together.
PlaceBetResult PpRoom::place_bet(const std::string& side, double amount, const RoomState*, bool,
                                 std::optional<bool>) {
  if (!armed()) return _refuse(NOT_ARMED, {"not_armed"});
  // Done before the snapshot, because a narrow window hides chips and the stake is worked out from
  // the chips seen.
  a_._ensure_wide();
  const std::string t = core::lower_ascii(core::trim(side));
  // "Player" gives P. A side other than the three known ones passes its own first letter in upper
  // case, and an empty one becomes "?".
  char letter = t == "player" ? 'P' : t == "banker" ? 'B' : t == "tie" ? 'T'
                : t.empty() ? '?' : static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
  double amt = 0;
  pp_room::Placement placed;
  json snap;
  {
    std::unique_ptr<pp_room::_Sess> s;
    try {
      // If the room connection cannot be opened, the call returns at once with the error text,
      // without waiting for the window to close.
      s = std::make_unique<pp_room::_Sess>();
    } catch (const std::exception& e) {
      return {false, 0, e.what(), {}};
    }
    // Snapshot and clicks share one connection.
    snap = pp_room::snap(*s);
    if (!pp_room::in_room(snap)) return {false, 0, NOT_IN_ROOM, {"not_at_table"}};
    std::vector<double> usable;
    if (const json* cs = jx::get(snap, "chips"); cs && cs->is_array())
      for (const auto& c : *cs) {
        if (!c.is_object() || jx::truthy(c.value("dis", json(false)))) continue;
        if (auto v = core::_num(jx::get(c, "v")); v && *v > 0) usable.push_back(*v);
      }
    a_._learn_min_chip(snap);
    // The chips in reach decide the stake, so it may differ from the amount asked for. Zero means
    // no stake can be made from them, and nothing is clicked.
    amt = _composable(amount, usable);
    if (amt > 0) placed = pp_room::_place_in(*s, letter, amt);
  }  // the room connection closes before any refusal waits
  if (amt <= 0) return _refuse(BELOW_CHIP, {"below_chip", {{"amount", amount}}});
  // Runs for a partial bet too, since money is then on the table and banker_rate needs that
  // table's payout.
  if (placed.placed > 0) {
    std::optional<std::string> tid;
    if (auto code = pp_room::table_code(snap))
      if (auto row = a_.io_.table_by_code(*code)) tid = (*row)->id;
    std::lock_guard g(a_.s_m_);
    a_.S_.bet_tid = tid;
    // Cleared first, so a table without known rules does not inherit the payout of the previous
    // bet's table.
    a_.S_.bet_payout = nullptr;
    if (tid)
      if (auto it = a_.S_.cfg_by_id.find(*tid); it != a_.S_.cfg_by_id.end())
        a_.S_.bet_payout = it->second.value("payout", json(nullptr));
  }
  // Success means some money was placed. If just part of the chips went down, the first field is
  // true while the message and reason still tell what failed, so the caller must use the placed
  // amount and not the requested one.
  return {placed.placed > 0, placed.placed, placed.ok ? "" : placed.message,
          placed.ok ? core::Reason{} : placed.rc};
}

}  // namespace brisquel::pp_adapter
