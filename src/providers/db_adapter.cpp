#include "providers/db_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "browser/chrome.h"
#include "browser/frame_context.h"
#include "browser/tabs.h"
#include "core/best_effort.h"
#include "core/call_budget.h"
#include "core/chips_log.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/sites.h"
#include "core/text.h"
#include "core/web_address.h"
#include "providers/evo_board.h"
#include "providers/table_kit.h"

namespace brisquel::db_adapter {

namespace jx = core::jsonx;
using chrome::CDPError;
using chrome::script_call;

namespace {

core::Clock& clk() { return core::clock(); }

// The error whose text is an entry code.
[[noreturn]] void fail(const char* code) { throw std::runtime_error(code); }

std::string type_name_of(const std::exception& e) {
  std::string n = typeid(e).name();
  // Itanium names start with the name's length; a reader wants the name.
  std::size_t i = 0;
  while (i < n.size() && std::isdigit(static_cast<unsigned char>(n[i]))) ++i;
  return i < n.size() ? n.substr(i) : n;
}

std::string strip_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The address as it may be written: without user name or password, query
// and fragment.
std::string loggable(std::string_view address) {
  std::string a(address.substr(0, address.find_first_of("?#")));
  const auto s = a.find("://");
  const std::size_t from = s == std::string::npos ? 0 : s + 3;
  const auto end = a.find('/', from);
  const auto at = a.rfind('@', end == std::string::npos ? a.size() : end);
  if (at != std::string::npos && at >= from) a.erase(from, at + 1 - from);
  return core::utf8_cut(a, 80);
}

std::string path_of(std::string_view address) {
  auto s = address.find("://");
  if (s == std::string_view::npos) return "";
  auto rest = address.substr(s + 3);
  auto p = rest.find_first_of("/?#");
  if (p == std::string_view::npos || rest[p] != '/') return "";
  auto path = rest.substr(p);
  return std::string(path.substr(0, path.find_first_of("?#")));
}

bool has(const std::vector<std::string>& v, std::string_view x) { return std::find(v.begin(), v.end(), x) != v.end(); }

bool json_has_text(const json& arr, std::string_view x) {
  if (!arr.is_array()) return false;
  for (const auto& e : arr)
    if (e.is_string() && e.get_ref<const std::string&>() == x) return true;
  return false;
}

const json* spots(const json& st) {
  auto s = jx::get(st, "spots");
  return s && s->is_object() ? s : nullptr;
}

bool shows_point(const json& st, int point) {
  auto s = spots(st);
  return s && s->contains(std::to_string(point));
}

// Bet points whose own amounts make the total bet (the lightning layout's too).
const std::vector<int>& TOTAL_POINTS() {
  static const std::vector<int> p = {3001, 3002, 3003, 3013, 5751, 5752, 5753};
  return p;
}

std::string chip_label(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  return core::float_repr(v);
}

}  // namespace

// ---- records ----

std::optional<PlatformSignals> PlatformSignals::from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  PlatformSignals s;
  s.sig = jx::flag(j, "sig");
  s.tok = jx::flag(j, "tok");
  s.login_btn = jx::flag(j, "login_btn");
  s.pw = jx::flag(j, "pw");
  s.dep = jx::flag(j, "dep");
  s.ready = jx::text(j, "ready", "");
  s.egret = jx::flag(j, "egret");
  s.href = jx::text(j, "href", "");
  return s;
}

std::optional<TextHit> TextHit::from_json(const json& j) {
  if (!j.is_object() || !jx::as_num(j.value("x", json())) || !jx::as_num(j.value("y", json()))) return std::nullopt;
  TextHit h;
  h.x = static_cast<int>(jx::whole(j, "x", 0));
  h.y = static_cast<int>(jx::whole(j, "y", 0));
  h.w = static_cast<int>(jx::whole(j, "w", 0));
  h.h = static_cast<int>(jx::whole(j, "h", 0));
  h.main = static_cast<int>(jx::whole(j, "main", 0));
  h.area = jx::num(j, "area", 0);
  h.tx = jx::text(j, "tx", "");
  h.n = static_cast<int>(jx::whole(j, "n", 1));
  return h;
}

json FindArgs::to_json() const {
  return {{"texts", texts},
          {"exact", exact},
          {"uniq", uniq ? json(*uniq) : json()},
          {"max_y", max_y ? json(*max_y) : json()},
          {"min_y", min_y ? json(*min_y) : json()}};
}

json MirrorFingerprint::to_json() const {
  return {{"egret", true},         {"decoder", true},   {"path", core::utf8_cut(path, 60)},
          {"ver", core::utf8_cut(ver, 60)}, {"tables", tables}, {"platform", true},
          {"parent", parent}};
}

// ---- pure parts ----

double per(double timeout, std::size_t cards) {
  const double n = static_cast<double>(std::clamp<std::size_t>(cards, 1, 2));
  return std::max(30.0, timeout / n);
}

std::string origin_of(std::string_view address) {
  auto s = address.find("://");
  if (s == std::string_view::npos) return "";
  std::string scheme = core::lower_ascii(address.substr(0, s));
  auto rest = address.substr(s + 3);
  std::string netloc(rest.substr(0, rest.find_first_of("/?#")));
  if (auto at = netloc.rfind('@'); at != std::string::npos) netloc = netloc.substr(at + 1);
  if (netloc.empty()) return "";
  return scheme + "://" + core::lower_ascii(netloc);
}

std::string host_of(std::string_view address) {
  std::string o = origin_of(address);
  auto s = o.find("://");
  return s == std::string::npos ? "" : o.substr(s + 3);
}

bool is_bad_page(std::string_view address) {
  if (!core::starts_with(address, "http://") && !core::starts_with(address, "https://")) return true;
  if (core::on_host(address, config::stake_host()) || core::on_host(address, config::evo_host())) return true;
  return db_feed::_is_db_path(address);
}

std::vector<std::string> mirror_order(const std::vector<std::string>& list, const std::string& current) {
  std::vector<std::string> out;
  for (const auto& a : list) {
    std::string s = strip_slash(a);
    if (!s.empty() && !has(out, s)) out.push_back(s);
  }
  if (current.empty()) return out;
  auto it = std::find(out.begin(), out.end(), current);
  if (it != out.end())
    std::rotate(out.begin(), it + 1, out.end());
  else
    out.push_back(current);
  return out;
}

std::vector<std::vector<std::string>> cards_for(const std::string& site, const std::string& game) {
  std::vector<std::vector<std::string>> out;
  auto add = [&](const std::vector<std::string>& c) {
    if (!c.empty() && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  };
  add(sites::card(site, game));
  for (const auto& g : sites::games_for(site)) {
    auto e = sites::get(site, g);
    if (e && e->provider == "db") add(sites::card(site, g));
  }
  return out;
}

namespace {

// Which of `texts` occur more than once: one hashed pass (open addressing
// over the indices, nothing allocated per text), so the cost per row stays
// the same however many tables the lobby has.
std::vector<char> repeated(const std::vector<std::string_view>& texts) {
  constexpr std::uint32_t FREE = UINT32_MAX;
  std::size_t cap = 16;
  while (cap < texts.size() * 2) cap <<= 1;
  std::vector<std::uint32_t> slot(cap, FREE);
  std::vector<char> seen_twice(texts.size(), 0);
  for (std::uint32_t i = 0; i < texts.size(); ++i) {
    std::size_t h = std::hash<std::string_view>{}(texts[i]) & (cap - 1);
    while (slot[h] != FREE && texts[slot[h]] != texts[i]) h = (h + 1) & (cap - 1);
    if (slot[h] == FREE) slot[h] = i;
    else seen_twice[i] = seen_twice[slot[h]] = 1;
  }
  return seen_twice;
}

}  // namespace

RowKeys row_keys(const LobbyRow& row) {
  RowKeys k;
  k.extra = row.extra;
  k.id = jx::as_whole(k.extra["id"]);
  k.no = jx::text(*k.extra, "no", "");
  if (const json* raw = jx::get(*k.extra, "name_raw")) k.name_raw = raw->get_ptr<const std::string*>();
  return k;
}

void apply_names(std::vector<LobbyRow>& rows) {
  std::vector<RowKeys> keys;
  keys.reserve(rows.size());
  for (const auto& r : rows) keys.push_back(row_keys(r));
  apply_names(rows, keys);
}

void apply_names(std::vector<LobbyRow>& rows, const std::vector<RowKeys>& keys) {
  std::vector<std::string_view> nos;
  nos.reserve(rows.size());
  for (const auto& k : keys) nos.push_back(k.no);
  const std::vector<char> shared_no = repeated(nos);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    LobbyRow& r = rows[i];
    const RowKeys& k = keys[i];
    // The feed's rows carry it already: editing would copy each row's roads.
    if (!k.name_raw || *k.name_raw != r.name) r.extra.edit()["name_raw"] = r.name;
    if (!k.no.empty() && !shared_no[i])
      r.name = k.no;
    else
      r.name = (k.no.empty() ? std::string("T") : k.no) + "#" +
               (r.extra.contains("id") ? jx::text(*r.extra, "id", "") : "");
  }
}

std::string rule_code(const LobbyRow& row) {
  const std::string profile = jx::text(*row.extra, "rule_profile", "");
  const json rules = row.extra.value("rules", json());
  if (profile == "lightning" || json_has_text(rules, "lightning")) return "lightning";
  if (profile == "standard") return "standard";
  return "";
}

bool eligible(const LobbyRow& row, const std::vector<std::string>& rules) {
  const std::string code = rule_code(row);
  if (code == "lightning") return has(rules, "lightning");
  if (code == "standard")
    return has(rules, "standard") ||
           (has(rules, "no_commission") && json_has_text(row.extra.value("rules", json()), "no_commission"));
  return false;
}

std::string phase_of(const std::string& word, std::optional<double> left) {
  if (word == "open") return !left || *left >= MIN_OPEN_LEFT ? "open" : "closed";
  if (word == "closed" || word == "wait") return word;
  return "unknown";
}

double _composable(double amount, const std::vector<double>& chips) {
  // Whole units: the stake's fraction never goes on the table.
  const double whole = std::isfinite(amount) ? std::floor(amount) : 0;
  return table_kit::composable(whole, chips, db_room::MAX_CHIPS, 1.0);
}

std::optional<double> chip_amount_of(const std::string& label) {
  std::string digits;
  for (char c : label)
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') digits += c;
  auto v = core::parse_number(digits);
  if (!v || !std::isfinite(*v) || *v == 0) return std::nullopt;
  return *v;
}

std::optional<int> bet_point(const std::string& letter, const json& st) {
  const bool nc = shows_point(st, 3013);
  // The lightning layout moves the three main bets to their own points.
  const bool lightning = !shows_point(st, 3001) && !shows_point(st, 3002) && shows_point(st, 5751) &&
                         shows_point(st, 5752);
  int point = 0;
  if (letter == "B")
    point = lightning ? 5751 : (nc && !shows_point(st, 3001) ? 3013 : 3001);
  else if (letter == "P")
    point = lightning ? 5752 : db_room::SIDES().at("P");
  else if (letter == "T")
    point = lightning && shows_point(st, 5753) ? 5753 : db_room::SIDES().at("T");
  else
    return std::nullopt;
  if (!shows_point(st, point)) return std::nullopt;
  return point;
}

// ---- seams ----

namespace {

class LiveRoomConn final : public RoomConn {
 public:
  LiveRoomConn() : s_() {}
  json snap() override { return s_.snap(); }
  json road(std::int64_t table_id) override {
    try {
      return s_.js(script_call("db/bead_of.js", table_id, "db/road_lib.js"), 6);
    } catch (const CDPError&) {
      return nullptr;  // an unreadable road is read from the feed instead
    }
  }
  db_room::Placement place(int point, const std::string& letter, std::int64_t amount) override {
    return db_room::_place_in(s_, point, letter, amount);
  }

 private:
  db_room::_Sess s_;
};

json eval_in(const DevToolsTarget& t, const std::string& js, double timeout) {
  chrome::Page p(t);
  return p.eval(js, timeout);
}

}  // namespace

Seams default_seams() {
  Seams s;
  s.pages = [] { return chrome::targets({"page"}); };
  s.all_targets = [] { return chrome::own_targets(); };  // the user's tabs are never the game's
  s.json_ok = [] { return chrome::json_ok(); };
  s.find_frame = [] { return db_feed::find_db_frame(); };
  s.feed_alive = [] { return db_feed::feed_alive(); };
  s.feed_start = [](double t) { return db_feed::feed_start(t); };
  s.feed_stop = [] { return db_feed::feed_stop(); };
  s.feed_rows = [](bool all) { return db_feed::feed_tables(all); };
  s.probe = [](const DevToolsTarget& t) -> std::optional<PlatformSignals> {
    try {
      return PlatformSignals::from_json(eval_in(t, script_call("db/site_probe.js"), 6));
    } catch (const CDPError&) {
      return std::nullopt;  // an unreadable tab tells nothing
    }
  };
  s.texts = [](const DevToolsTarget& t) -> std::optional<EntryTexts> {
    try {
      json j = eval_in(t, script_call("db/site_texts.js"), 5);
      if (!j.is_object()) return std::nullopt;
      return EntryTexts{jx::flag(j, "expired"), jx::flag(j, "login"), jx::text(j, "path", ""), jx::flag(j, "err")};
    } catch (const CDPError&) {
      return std::nullopt;
    }
  };
  s.find_text = [](const DevToolsTarget& t, const FindArgs& a) -> std::optional<TextHit> {
    try {
      return TextHit::from_json(eval_in(t, script_call("db/find_text.js", a.to_json()), 6));
    } catch (const CDPError&) {
      return std::nullopt;
    }
  };
  s.press = [](const DevToolsTarget& t, int x, int y) {
    try {
      chrome::Page p(t);
      p.send("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"button", "none"}});
      clk().sleep_for(core::Seconds(0.15));
      p.send("Input.dispatchMouseEvent",
             {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
      clk().sleep_for(core::Seconds(0.07));
      p.send("Input.dispatchMouseEvent",
             {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}});
      return true;
    } catch (const CDPError&) {
      return false;
    }
  };
  s.navigate = [](const DevToolsTarget& t, const std::string& address) {
    try {
      chrome::Page p(t);
      p.send("Page.navigate", {{"url", address}});
      return true;
    } catch (const CDPError&) {
      return false;
    }
  };
  s.translated = [](const DevToolsTarget& t) -> json {
    try {
      return eval_in(t, script_call("db/translated.js"), 6);
    } catch (const CDPError&) {
      return nullptr;
    }
  };
  s.reload_untranslated = [](const DevToolsTarget& t) {
    try {
      chrome::Page p(t);
      p.send("Page.enable");
      p.send("Page.addScriptToEvaluateOnNewDocument", {{"source", script_call("db/no_translate.js")}});
      p.eval("window.__bqOld = 1", 3);
      p.send("Page.reload");
      // The script serves only documents that start while this session
      // lives: hold it until the reloaded document has begun.
      for (int i = 0; i < 40; ++i) {
        clk().sleep_for(core::Seconds(0.25));
        try {
          if (p.eval("window.__bqOld === undefined && document.readyState !== 'loading'", 3) == true) break;
        } catch (const CDPError&) {
          // the old document went away mid-read: ask the new one
        }
      }
      return true;
    } catch (const CDPError&) {
      return false;
    }
  };
  s.board_off = [](const DevToolsTarget& t) {
    core::best_effort([&] { eval_in(t, script_call("db/board_off.js", BOARD_ID), 6); });
  };
  s.is_running = [] { return chrome::is_running(); };
  s.profile_chrome_alive = [] { return chrome::profile_chrome_alive(); };
  s.chrome_launch = [](const std::string& address) { return chrome::launch(address, false); };
  s.open_url = [](const std::string& address) { return chrome::open_url(address); };
  s.board_show = [](const std::vector<LobbyRow>& rows, const std::optional<std::string>& room,
                    const std::optional<std::vector<std::string>>& usable, const std::optional<json>& words,
                    const std::string& sym, const DevToolsTarget& tab, const std::optional<std::string>& flt) {
    return chrome::board_show(rows, room, usable, words, sym, tab, flt);
  };
  s.board_hide = [](const DevToolsTarget& t) { return chrome::board_hide(t); };
  s.board_open = [](const DevToolsTarget& t) { return chrome::board_open(t); };
  s.board_set_filter = [](const std::string& f, const DevToolsTarget& t) { return chrome::board_set_filter(f, t); };
  s.open_room = []() -> std::unique_ptr<RoomConn> { return std::make_unique<LiveRoomConn>(); };
  s.room_state = [] { return db_room::state(); };
  s.enter_table = [](const json& tid, double timeout, std::optional<int> type) {
    return db_room::enter_table(tid, timeout, type);
  };
  s.leave = [](double timeout) { return db_room::leave(timeout); };
  s.cancel_last = [] { return db_room::cancel_last(); };
  s.log = [](std::string_view text) { db_room::_clog(std::string(text)); };
  return s;
}

// ---- the adapter ----

DbAdapter::DbAdapter(Seams seams) : ProviderAdapter("db"), io_(std::move(seams)) {
  db_lobby_ = std::make_shared<DbLobby>(*this, log_);
  db_room_ = std::make_shared<DbRoom>(*this, log_, armed_);
  lobby_ = db_lobby_;
  room_ = db_room_;
}

DbAdapter::~DbAdapter() { join_workers(); }

void DbAdapter::join_workers() {
  stop_.set();
  std::vector<std::thread> w;
  {
    std::lock_guard g(workers_m_);
    w.swap(workers_);
  }
  for (auto& t : w)
    if (t.joinable()) t.join();
  stop_.clear();
}

bool DbAdapter::start_worker(std::atomic<bool>* mark, std::function<void()> job) {
  if (mark && mark->exchange(true)) return false;
  std::lock_guard g(workers_m_);
  workers_.emplace_back([this, mark, job = std::move(job)] {
    try {
      job();
    } catch (...) {
      // A background job's failure only means it did not get done; the
      // callers try again on their next turn.
    }
    if (mark) mark->store(false);
  });
  return true;
}

bool DbAdapter::sleep(double s) { return !clk().sleep_for(core::Seconds(s), &stop_) && !stop_.is_set(); }

void DbAdapter::configure(const std::string& site, const std::string& game) {
  ProviderAdapter::configure(site, game);
  std::lock_guard g(s_m_);
  S_.site = site;
  S_.game = game;
}

void DbAdapter::set_flow(bool on) { ProviderAdapter::set_flow(on); }

DbState DbAdapter::snapshot() const {
  std::lock_guard g(s_m_);
  return S_;
}

void DbAdapter::_log(std::string_view text) const {
  core::best_effort([&] {
    if (io_.log) io_.log(text);
  });
}

void DbAdapter::clear_tab_cache() {
  std::lock_guard g(s_m_);
  S_.tab = {-1e18, std::nullopt};
}

void DbAdapter::clear_frame_cache() {
  std::lock_guard g(s_m_);
  S_.frame = {-1e18, std::nullopt};
}

std::optional<std::string> DbAdapter::norm(const std::string& address) {
  auto n = sites::norm_addr(address);
  if (n) return n;
  const std::string shown = loggable(address);
  bool first;
  {
    std::lock_guard g(s_m_);
    first = bad_logged_.insert(shown).second;
  }
  if (first) _log(table_kit::format("주소 형식이 맞지 않아 건너뜀: %s", shown.c_str()));
  return std::nullopt;
}

std::optional<std::string> DbAdapter::own_address() {
  const std::string site = snapshot().site;
  auto c = sites::custom(site);
  if (!c) return std::nullopt;
  return norm(*c);
}

std::set<std::string> DbAdapter::known_hosts(bool for_report) {
  const std::string site = snapshot().site;
  std::vector<std::string> list = for_report ? sites::server_urls(site) : sites::urls(site);
  list.push_back(sites::url(site));
  std::set<std::string> out;
  for (const auto& a : list) {
    if (a.empty()) continue;
    if (auto n = norm(a)) out.insert(host_of(*n));
  }
  return out;
}

std::optional<DevToolsTarget> DbAdapter::site_tab(double max_age) {
  const double now = clk().now();
  std::optional<std::string> opened_id;
  double opened_at;
  {
    std::lock_guard g(s_m_);
    if (S_.tab.second && now - S_.tab.first < max_age) return S_.tab.second;
    opened_id = S_.opened_id;
    opened_at = S_.opened_at;
  }
  std::vector<DevToolsTarget> pages;
  try {
    pages = io_.pages();
  } catch (const std::exception&) {
    pages.clear();  // an unreadable list: no tab now
  }
  std::vector<DevToolsTarget> cand;
  for (const auto& t : pages)
    if (!is_bad_page(t.url)) cand.push_back(t);
  const auto known = known_hosts(false);
  std::optional<DevToolsTarget> found;
  for (const auto& t : cand)
    if (known.count(host_of(t.url))) {
      found = t;
      break;
    }
  if (!found && opened_id && now - opened_at < OPEN_GRACE) {
    for (const auto& t : pages) {
      if (t.id != *opened_id) continue;
      if (!core::on_host(t.url, config::stake_host()) && !core::on_host(t.url, config::evo_host())) found = t;
      break;
    }
  }
  if (!found)
    for (const auto& t : cand) {
      auto p = io_.probe(t);
      if (p && (p->sig || p->egret)) {
        found = t;
        break;
      }
    }
  std::lock_guard g(s_m_);
  S_.tab = {now, found};
  return found;
}

std::pair<std::optional<DevToolsTarget>, std::optional<PlatformSignals>> DbAdapter::site_state() {
  auto tab = site_tab();
  if (!tab) return {std::nullopt, std::nullopt};
  auto p = io_.probe(*tab);
  if (!p) return {std::nullopt, std::nullopt};
  return {tab, p};
}

std::optional<DbFrameTarget> DbAdapter::db_frame(double max_age) {
  const double now = clk().now();
  {
    std::lock_guard g(s_m_);
    if (now - S_.frame.first < max_age) return S_.frame.second;
  }
  std::optional<DbFrameTarget> f;
  try {
    f = io_.find_frame();
  } catch (const std::exception&) {
    f.reset();  // any failure counts as no frame
  }
  std::lock_guard g(s_m_);
  S_.frame = {now, f};
  return f;
}

bool DbAdapter::_ensure_feed(bool block) {
  if (io_.feed_alive()) return true;
  if (block) return io_.feed_start(15);
  start_worker(&feed_starting_, [this] { io_.feed_start(15); });
  return false;
}

void DbAdapter::_board_off(const DevToolsTarget& tab) {
  core::best_effort([&] { io_.board_off(tab); });
}

void DbAdapter::fold_board() {
  core::best_effort([&] {
    if (auto tab = site_tab()) io_.board_hide(*tab);
  });
  clk().sleep_for(core::Seconds(0.15));
}

std::optional<std::string> DbAdapter::_click_text(const DevToolsTarget& tab, const FindArgs& args) {
  auto first = io_.find_text(tab, args);
  clk().sleep_for(core::Seconds(0.12));
  auto second = io_.find_text(tab, args);
  if (!first || !second) return std::nullopt;
  if (std::abs(first->x - second->x) > 2 || std::abs(first->y - second->y) > 2) return std::nullopt;
  if (!io_.press(tab, second->x, second->y)) return std::nullopt;
  std::string t = core::utf8_cut(second->tx, 20);
  return t.empty() ? "?" : t;
}

EntryTexts DbAdapter::_texts(const DevToolsTarget& tab) {
  EntryTexts out;
  bool first = true;
  auto take = [&](const DevToolsTarget& t) {
    auto r = io_.texts(t);
    if (!r) return;
    out.expired = out.expired || r->expired;
    out.login = out.login || r->login;
    if (first) {
      out.path = r->path;
      out.err = r->err;
      first = false;
    }
  };
  take(tab);
  std::vector<DevToolsTarget> all;
  try {
    all = io_.all_targets();
  } catch (const std::exception&) {
    all.clear();
  }
  for (const auto& t : all)
    if (t.type == "iframe" && db_feed::_is_db_target(t)) take(t);
  return out;
}

bool DbAdapter::_untranslate(const DevToolsTarget& tab) {
  json t = io_.translated(tab);
  if (!t.is_object() || !jx::flag(t, "translated")) return false;
  if (!io_.reload_untranslated(tab)) return false;
  _log("크롬 번역을 끄고 다시 읽음");
  const double end = clk().now() + 25;
  while (clk().now() < end && !core::budget_spent()) {
    if (!sleep(1.0)) break;
    json s = io_.translated(tab);
    if (s.is_object() && jx::text(s, "ready", "") == "complete" && !jx::flag(s, "translated")) {
      sleep(1.5);
      break;
    }
  }
  clear_tab_cache();
  return true;
}

DbAdapter::MenuResult DbAdapter::_menu_enter(const DevToolsTarget& tab, const std::vector<std::string>& card,
                                              double per_card) {
  const std::string site = snapshot().site;
  sites::SiteMenu menu = sites::menu(site).value_or(sites::SiteMenu{{"真人"}, "/game/realbet", {"进入游戏"}});
  if (menu.nav.empty()) menu.nav = {"真人"};
  if (menu.list_path.empty()) menu.list_path = "/game/realbet";
  if (menu.enter.empty()) menu.enter = {"进入游戏"};
  _board_off(tab);
  _untranslate(tab);
  auto tab_path = [&]() -> std::string {
    auto p = io_.probe(tab);
    return p ? strip_slash(path_of(p->href)) : "";
  };
  if (tab_path() != strip_slash(menu.list_path)) {
    FindArgs nav{menu.nav, true, std::nullopt, 200, std::nullopt};
    if (!_click_text(tab, nav)) return {std::nullopt, "nonav"};
    _log("메뉴 누름: 真人");
  }
  FindArgs card_args{card, false, std::string("真人"), std::nullopt, 180};
  bool seen = false;
  for (double end = clk().now() + 12; !seen;) {
    seen = io_.find_text(tab, card_args).has_value();
    if (seen || clk().now() >= end || !sleep(0.8)) break;
  }
  if (!seen) return {std::nullopt, "nocard"};
  sleep(0.6);
  auto clicked = _click_text(tab, card_args);
  if (!clicked) {
    sleep(1.0);
    clicked = _click_text(tab, card_args);
  }
  if (!clicked) return {std::nullopt, "nocard"};
  _log(table_kit::format("게임장 카드 누름: %s", card.empty() ? "" : card.front().c_str()));
  const double t0 = clk().now();
  bool entered = false;
  while (clk().now() - t0 < per_card) {
    clear_frame_cache();
    if (auto f = db_frame(0)) return {f, ""};
    EntryTexts tx = _texts(tab);
    if (tx.expired) return {std::nullopt, "expired"};
    if (tx.login) return {std::nullopt, "login"};
    const double gone = clk().now() - t0;
    if (gone > 4 && !tx.path.empty() && tx.path.find("/game/") == std::string::npos) return {std::nullopt, "home"};
    if (gone > 2.5 && !entered && strip_slash(tx.path) == strip_slash(menu.list_path)) {
      FindArgs enter{menu.enter, true, std::nullopt, std::nullopt, 180};
      if (_click_text(tab, enter)) {
        entered = true;
        _log("进入游戏 누름");
      }
    }
    if (!sleep(1.0)) break;
  }
  return {std::nullopt, "timeout"};
}

std::string DbAdapter::_goto(const DevToolsTarget& tab, const std::string& base, double wait) {
  const std::string address = strip_slash(base) + "/";
  const std::string before = host_of(tab.url);
  const std::string wanted = host_of(address);
  if (!io_.navigate(tab, address)) return "error";
  {
    std::lock_guard g(s_m_);
    S_.opened_at = clk().now();
    S_.opened_id = tab.id;
  }
  clear_tab_cache();
  clear_frame_cache();
  const double end = clk().now() + wait;
  sleep(0.8);
  while (clk().now() < end && !core::budget_spent()) {
    if (auto p = io_.probe(tab)) {
      if (p->error_page()) return "error";
      const std::string h = host_of(p->href);
      if (p->ready == "complete" && (h == wanted || h != before)) return "ok";
    }
    if (!sleep(0.8)) break;
  }
  return "slow";
}

bool DbAdapter::_try_mirrors(const DevToolsTarget& tab, const ProgressFn& progress) {
  const std::string site = snapshot().site;
  std::vector<std::string> list;
  for (const auto& a : sites::server_urls(site))
    if (auto n = norm(a)) list.push_back(*n);
  std::string current;
  if (auto n = origin_of(tab.url); !n.empty())
    if (auto c = sites::norm_addr(n)) current = *c;
  for (const auto& address : mirror_order(list, current)) {
    if (progress) core::best_effort([&] { progress("db_tab"); });
    if (!io_.navigate(tab, address + "/")) continue;
    clear_tab_cache();
    _log(table_kit::format("사이트 접속 안 됨, 다른 주소로: %s", host_of(address).c_str()));
    const double end = clk().now() + 25;
    while (clk().now() < end && !core::budget_spent()) {
      if (!sleep(1.5)) return false;
      auto p = io_.probe(tab);
      if (p && p->ready == "complete") {
        if (!p->error_page()) return true;
        break;
      }
    }
  }
  return false;
}

void DbAdapter::_check_mirror(const std::optional<DbFrameTarget>& frame, bool force) {
  try {
    if (!frame) return;
    const double now = clk().now();
    {
      std::lock_guard g(s_m_);
      if (!force && now - S_.mirror_at < MIRROR_EVERY) return;
      S_.mirror_at = now;
    }
    std::optional<DevToolsTarget> page;
    if (!frame->parent_id.empty())
      for (const auto& t : io_.pages())
        if (t.id == frame->parent_id && !is_bad_page(t.url)) page = t;
    if (!page) {
      auto tab = site_tab(0);
      if (tab) {
        auto p = io_.probe(*tab);
        if (!(p && p->error_page())) page = tab;
      }
    }
    if (!page) return;
    auto origin = sites::norm_addr(origin_of(page->url));
    if (!origin) {
      if (!host_of(page->url).empty()) norm(origin_of(page->url));
      return;
    }
    const std::string host = host_of(*origin);
    if (host.empty() || known_hosts(true).count(host)) return;
    std::string site;
    {
      std::lock_guard g(s_m_);
      if (S_.reported.count(host)) return;
      auto it = S_.report_try.find(host);
      if (it != S_.report_try.end() && now - it->second < REPORT_RETRY) return;
      S_.report_try[host] = now;
      site = S_.site;
    }
    auto reporter = site_adapter::reporter();
    if (!reporter) {
      _log(table_kit::format("새 주소 보고 못 함(보고 통로 없음): %s", host.c_str()));
      return;
    }
    MirrorFingerprint fp;
    fp.path = frame->_path.substr(0, frame->_path.find_first_of("?#"));
    fp.ver = frame->_ver;
    fp.tables = frame->_n;
    fp.parent = !frame->parent_id.empty();
    start_worker(nullptr, [this, reporter, site, origin = *origin, host, fpj = fp.to_json()] {
      json reply;
      try {
        reply = reporter(site, origin, true, fpj);
      } catch (const std::exception& e) {
        reply = {{"ok", false}, {"reason", "exc:" + type_name_of(e)}};
      }
      if (reply.is_object() && jx::truthy(reply.value("ok", json()))) {
        std::lock_guard g(s_m_);
        S_.reported.insert(host);
      }
      std::string why = jx::text(reply, "status", "");
      if (why.empty()) why = jx::text(reply, "reason", "");
      if (why.empty()) why = "?";
      _log(table_kit::format("새 주소 보고 %s: %s", host.c_str(), why.c_str()));
    });
  } catch (const std::exception& e) {
    _log(table_kit::format("새 주소 보고 오류: %s", type_name_of(e).c_str()));
  }
}

void DbAdapter::_watch_login() {
  if (watch_on_.exchange(true)) return;
  start_worker(nullptr, [this] {
    const double end = clk().now() + WATCH_FOR;
    while (clk().now() < end && !stop_.is_set()) {
      try {
        if (flow() || entering()) {
          if (!sleep(WATCH_STEP)) break;
          continue;
        }
        clear_frame_cache();
        if (auto f = db_frame(0)) {
          _ensure_feed(true);
          _check_mirror(f, true);
          break;
        }
        auto [tab, sig] = site_state();
        if (sig && sig->tok && !sig->login_btn && !sig->pw) {
          try {
            if (db_lobby_->enter_evolution(60)) break;
          } catch (const std::exception&) {
            // not in yet: keep watching
          }
        }
      } catch (const std::exception&) {
        // a failed turn is the next turn's business
      }
      if (!sleep(WATCH_STEP)) break;
    }
    watch_on_.store(false);
  });
}

// ---- lobby side: entry ----

bool DbLobby::launch(const std::optional<std::string>& url, bool /*fresh*/) {
  const std::string site = a_.snapshot().site;
  std::string main;
  const std::string stake = config::stake_host();
  if (url && !url->empty() && !core::on_host(*url, stake))
    if (auto n = a_.norm(*url)) main = *n;
  if (main.empty())
    for (const auto& u : sites::urls(site))
      if (auto n = a_.norm(u)) {
        main = *n;
        break;
      }
  if (main.empty())
    if (auto n = a_.norm(sites::url(site))) main = *n;
  auto done = [&] {
    a_.clear_tab_cache();
    a_._watch_login();
    return true;
  };
  if (!a_.io_.is_running()) {
    if (a_.io_.profile_chrome_alive()) {
      bool up = false;
      for (int i = 0; i < 30 && !up; ++i) {
        a_.sleep(1.0);
        up = a_.io_.is_running();
      }
      if (!up) fail("CHROME_BUSY");
    } else {
      std::lock_guard g(a_.open_m_);
      if (a_.io_.is_running()) return done();
      {
        std::lock_guard s(a_.s_m_);
        a_.S_.opened_at = clk().now();
        a_.S_.opened_id.reset();
      }
      a_.io_.chrome_launch(main.empty() ? "about:blank" : main + "/");
      return done();
    }
  }
  {
    std::lock_guard g(a_.open_m_);
    auto own = a_.own_address();
    auto tab = a_.site_tab(0);
    if (own && tab) {
      auto p = a_.io_.probe(*tab);
      if (host_of(tab->url) != host_of(*own) || (p && p->error_page())) {
        a_._log(table_kit::format("손님 주소로 엶: %s", host_of(*own).c_str()));
        a_._goto(*tab, *own, 20);
      }
    } else if (!tab && !a_.db_frame(0) && a_.io_.json_ok() && !main.empty()) {
      const double now = clk().now();
      bool due;
      {
        std::lock_guard s(a_.s_m_);
        due = now - a_.S_.opened_at > REOPEN_GAP;
        if (due) a_.S_.opened_at = now;
      }
      if (due) {
        std::optional<std::string> id;
        try {
          id = a_.io_.open_url(main + "/");
        } catch (...) {
          std::lock_guard s(a_.s_m_);
          a_.S_.opened_id.reset();
          throw;
        }
        std::lock_guard s(a_.s_m_);
        a_.S_.opened_id = id;
      }
    }
  }
  return done();
}

bool DbLobby::is_logged_in(double wait) {
  const double end = clk().now() + wait;
  for (;;) {
    if (a_.db_frame(1.0)) return true;
    auto [tab, p] = a_.site_state();
    if (p && !p->login_btn && !p->pw && (p->tok || p->dep)) return true;
    if (p && p->ready == "complete" && (p->login_btn || p->pw)) return false;
    if (clk().now() >= end) return false;
    if (!a_.sleep(1.0)) return false;
    a_.clear_tab_cache();
  }
}

bool DbLobby::enter_evolution(double timeout, ProgressFn progress) {
  // _enter_lock, not re-entrant: a second caller waits on the clock.
  const double give_up = clk().now() + timeout;
  while (!a_.enter_m_.try_lock()) {
    if (clk().now() >= give_up || !a_.sleep(0.25)) fail("DB_ENTER_BUSY");
  }
  std::lock_guard held(a_.enter_m_, std::adopt_lock);
  a_.entering_.store(true);
  struct Clear {
    std::atomic<bool>& f;
    ~Clear() { f.store(false); }
  } clear{a_.entering_};
  auto report = [&](const char* code) {
    if (progress) core::best_effort([&] { progress(code); });
  };
  report("db_tab");
  a_.clear_frame_cache();
  auto frame = a_.db_frame(0);
  if (!frame) {
    auto tab = a_.site_tab(0);
    if (!tab) {
      launch();
      for (int i = 0; i < 20 && !tab; ++i) {
        a_.sleep(1.0);
        tab = a_.site_tab(0);
      }
      if (!tab) fail("NOT_LOGGED_IN");
    }
    auto own = a_.own_address();
    if (auto p = a_.io_.probe(*tab); p && p->error_page()) {
      if (own) fail("SITE_UNREACHABLE_ADDR");
      if (!a_._try_mirrors(*tab, progress)) fail("SITE_UNREACHABLE");
      if (auto t = a_.site_tab(0)) tab = t;
    }
    report("db_login");
    if (!is_logged_in(8)) fail("NOT_LOGGED_IN");
    auto [site, game] = [&] {
      auto s = a_.snapshot();
      return std::make_pair(s.site, s.game);
    }();
    const auto cards = cards_for(site, game);
    if (cards.empty()) a_._log("들어갈 게임장 카드를 몰라 손님이 연 게임을 기다립니다");
    const double per_card = per(timeout, cards.size());
    for (std::size_t c = 0; c < cards.size() && c < 2 && !frame; ++c) {
      for (int attempt = 0; attempt < 2 && !frame; ++attempt) {
        report("db_entry");
        if (auto t = a_.site_tab(0)) tab = t;
        auto r = a_._menu_enter(*tab, cards[c], per_card);
        if (r.frame) {
          frame = r.frame;
          break;
        }
        a_._log(table_kit::format("메뉴 진입 실패(%s): %s", r.outcome.c_str(), cards[c].front().c_str()));
        if (r.outcome == "login") fail("NOT_LOGGED_IN");
        if (r.outcome == "home" || r.outcome == "timeout") {
          a_.clear_tab_cache();
          auto t = a_.site_tab(0);
          auto p = t ? a_.io_.probe(*t) : std::nullopt;
          if (p && p->error_page()) fail(own ? "SITE_UNREACHABLE_ADDR" : "SITE_UNREACHABLE");
          if (!p || p->login_btn || p->pw || !p->tok) fail("NOT_LOGGED_IN");
        }
        if (r.outcome != "expired" && r.outcome != "home") break;
        a_.sleep(2.0);
      }
    }
    if (cards.empty()) {
      report("db_frame");
      const double end = clk().now() + per_card;
      while (!frame && clk().now() < end) {
        a_.clear_frame_cache();
        frame = a_.db_frame(0);
        if (!frame && !a_.sleep(1.0)) break;
      }
    }
    if (!frame) fail("DB_FRAME_TIMEOUT");
  }
  report("db_feed");
  if (!a_._ensure_feed(true))
    for (int i = 0; i < 15 && !a_.io_.feed_alive(); ++i) a_.sleep(1.0);
  {
    std::lock_guard s(a_.s_m_);
    a_.S_.frame = {clk().now(), frame};
    a_.S_.board_fresh = true;
  }
  a_._check_mirror(frame, true);
  return true;
}

// ---- lobby side: lobby ----

bool DbLobby::recover_session(double /*timeout*/) { return ensure_lobby() != "failed"; }

bool DbLobby::evo_tab() { return a_.db_frame(CACHE_AGE).has_value(); }

bool DbLobby::lobby_ready(double max_age) {
  auto f = a_.db_frame(std::max(0.5, max_age));
  if (!f) {
    if (a_.io_.json_ok()) return false;
    return a_.io_.feed_alive();  // the browser is busy: the feed tells
  }
  if (!a_.io_.feed_alive()) a_._ensure_feed(false);
  a_._check_mirror(f, false);
  return true;
}

std::string DbLobby::ensure_lobby() {
  try {
    if (a_.db_frame(CACHE_AGE)) {
      a_._ensure_feed(false);
      return "ok";
    }
    if (is_logged_in(2) && enter_evolution(60)) return "reopened";
  } catch (const std::exception&) {
    // any entry failure: the caller sees "failed"
  }
  return "failed";
}

std::string DbLobby::goto_lobby(double timeout) {
  json st = a_.io_.room_state();
  if (st.is_object() && !st.value("route", json()).is_null()) {
    a_.fold_board();
    return a_.io_.leave(std::min(12.0, timeout)) ? "left" : "failed";
  }
  return ensure_lobby();
}

bool DbLobby::feed_alive() { return a_.io_.feed_alive(); }

std::vector<LobbyRow> DbLobby::feed_tables(std::optional<bool> all_tables) {
  auto rows = a_.io_.feed_rows(all_tables.value_or(true));
  std::lock_guard g(a_.s_m_);
  // A row whose fields are the very ones seen at its place last time has
  // the same keys (fields are never changed while shared).
  std::vector<RowKeys>& keys = a_.row_keys_;
  keys.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (&*keys[i].extra != &*rows[i].extra) keys[i] = row_keys(rows[i]);
  apply_names(rows, keys);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const LobbyRow& r = rows[i];
    const auto& id = keys[i].id;
    if (!id) continue;
    if (auto it = a_.S_.names.find(*id); it == a_.S_.names.end()) a_.S_.names.emplace(*id, r.name);
    else if (it->second != r.name) it->second = r.name;
    if (auto it = a_.S_.ids.find(r.name); it == a_.S_.ids.end()) a_.S_.ids.emplace(r.name, *id);
    else if (it->second != *id) it->second = *id;
    // The rules are read again only from a row the feed made since the last call.
    auto& made_from = a_.cfg_from_[*id];
    if (made_from && &**made_from == &*r.extra && a_.S_.cfg_by_id.contains(*id)) continue;
    made_from = r.extra;
    json payout = r.extra.value("payout", json::object());
    json rules = r.extra.value("rules", json::array());
    a_.S_.cfg_by_id[*id] = {{"payout", payout.is_null() ? json::object() : payout},
                            {"rules", rules.is_null() ? json::array() : rules},
                            {"profile", r.extra.value("rule_profile", json())}};
    if (auto t = jx::as_whole(r.extra.value("type_id", json()))) a_.S_.type_by_id[*id] = static_cast<int>(*t);
  }
  return rows;
}

bool DbLobby::feed_restart() {
  a_.io_.feed_stop();
  return a_.io_.feed_start(20);
}

std::vector<LobbyRow> DbLobby::collect_roads(int, bool, bool, std::optional<bool>) {
  if (!a_.db_frame(CACHE_AGE)) return {};
  a_._ensure_feed(true);
  return feed_tables(true);
}

std::vector<LobbyRow> DbLobby::pick_tables(const std::vector<LobbyRow>& tables, bool, bool) {
  const auto rules = a_.rules();
  std::vector<LobbyRow> out;
  for (const auto& r : tables) {
    if (jx::text(*r.extra, "provider", "") != "db") continue;
    if (!eligible(r, rules)) continue;
    if (jx::text(*r.extra, "phase", "") == "closed" || jx::flag(*r.extra, "partial")) continue;
    out.push_back(r);
  }
  return out;
}

std::vector<std::string> DbLobby::lobby_tables(int, bool) {
  if (!a_.io_.feed_alive()) return {};
  std::vector<std::string> names;
  for (const auto& r : feed_tables(true)) names.push_back(r.name);
  std::sort(names.begin(), names.end());
  return names;
}

bool DbLobby::open_table(const std::string& name, int tries) {
  a_.fold_board();
  auto lookup = [&]() -> std::optional<std::int64_t> {
    std::lock_guard g(a_.s_m_);
    auto it = a_.S_.ids.find(name);
    if (it == a_.S_.ids.end()) return std::nullopt;
    return it->second;
  };
  auto id = lookup();
  if (!id && a_.io_.feed_alive()) {
    feed_tables(true);
    id = lookup();
  }
  if (!id) {
    auto hash = name.rfind('#');
    if (hash != std::string::npos && hash + 1 < name.size()) {
      const std::string digits = name.substr(hash + 1);
      if (digits.find_first_not_of("0123456789") == std::string::npos) id = core::parse_integer(digits);
    }
  }
  if (!id) return false;
  std::optional<int> type;
  {
    std::lock_guard g(a_.s_m_);
    if (auto it = a_.S_.type_by_id.find(*id); it != a_.S_.type_by_id.end()) type = it->second;
  }
  const int n = std::max(1, std::min(tries, 2));
  for (int i = 0; i < n; ++i) {
    if (i > 0) a_.sleep(1.0);
    if (a_.io_.enter_table(json(*id), 12, type)) return true;
  }
  return false;
}

// ---- lobby side: board and balance ----

std::optional<BoardReply> DbLobby::board_show(const std::vector<LobbyRow>& rows, const std::optional<std::string>& room,
                                              const std::optional<std::vector<std::string>>& usable,
                                              const std::optional<nlohmann::json>& words,
                                              const std::optional<std::string>& sym,
                                              const std::optional<std::string>& flt) {
  auto tab = a_.site_tab(CACHE_AGE);
  if (!tab || a_.flow() || a_.entering()) return BoardReply{false, "all", ""};
  const std::string s = sym && !sym->empty() ? *sym : "¥";
  auto reply = a_.io_.board_show(rows, room, usable, words, s, *tab, flt);
  bool open = false;
  if (reply) {
    std::lock_guard g(a_.s_m_);
    if (a_.S_.board_fresh) {
      a_.S_.board_fresh = false;
      open = !room.has_value();
    }
  }
  if (open) a_.io_.board_open(*tab);
  return reply;
}

bool DbLobby::board_hide() {
  auto tab = a_.site_tab(CACHE_AGE);
  return tab && a_.io_.board_hide(*tab);
}

bool DbLobby::board_open() {
  auto tab = a_.site_tab(CACHE_AGE);
  return tab && a_.io_.board_open(*tab);
}

bool DbLobby::board_set_filter(const std::string& flt) {
  auto tab = a_.site_tab(CACHE_AGE);
  return tab && a_.io_.board_set_filter(flt, *tab);
}

std::optional<GameBalance> DbLobby::read_game_balance() {
  json st;
  try {
    st = a_.io_.room_state();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto b = db_room::balance(st);
  if (!b) return std::nullopt;
  return GameBalance{b, "¥", std::string("CNY"), std::nullopt};
}

WalletReading DbLobby::read_wallet() {
  auto b = read_game_balance();
  if (!b) return {};
  return {b->amount, b->currency};
}

// ---- room side ----

std::pair<std::optional<std::string>, std::vector<int>> DbRoom::_bead_of(RoomConn& conn, std::int64_t table_id) {
  json road;
  try {
    road = conn.road(table_id);
  } catch (const std::exception&) {
    road = nullptr;  // falls back on the feed below
  }
  if (road.is_object()) {
    const std::string paper = jx::text(road, "paper", "");
    const json glyph = road.value("glyph", json());
    if (!paper.empty()) {
      if (auto b = db_feed::decode_bead(paper, jx::text(road, "layout", "main"))) return {b->road, b->six};
    }
    if (glyph.is_string())
      if (auto g = db_feed::_glyph_bead(glyph.get<std::string>())) return {*g, {}};
    if (paper.empty() && !glyph.is_string()) return {std::string(), {}};
  }
  if (a_.io_.feed_alive())
    for (const auto& r : a_.io_.feed_rows(true))
      if (jx::as_whole(r.extra.value("id", json())) == table_id) {
        std::vector<int> six;
        for (const auto& x : r.extra.value("banker_six", json::array()))
          if (x.is_number_integer()) six.push_back(x.get<int>());
        return {jx::text(*r.extra, "bead", ""), six};
      }
  return {std::nullopt, {}};
}

RoomState DbRoom::_state_of(RoomConn& conn) {
  json st = conn.snap();
  if (!st.is_object()) throw CDPError(NO_STATE);
  auto [ph, left] = db_room::_phase(st);
  st["phase"] = ph;
  st["left"] = left ? json(*left) : json();
  RoomState rs;
  const auto tid = db_room::table_id(st);
  std::vector<int> six;
  std::string bead;
  if (tid) {
    auto [road, s] = _bead_of(conn, *tid);
    if (!road) throw CDPError(NO_BEAD);
    bead = *road;
    six = s;
  }
  const bool at_table = tid.has_value();
  rs.extra = st;
  rs.extra["db_phase"] = at_table ? ph : "hall";
  rs.status = at_table ? ph : "";
  rs.bet_open = at_table && ph == "open";
  rs.balance = db_room::balance(st);
  rs.balance_text = rs.balance ? table_kit::format("¥%.2f", *rs.balance) : "";
  if (at_table) {
    double total = 0;
    auto mine = db_room::_mine_all(st);
    for (int p : TOTAL_POINTS())
      if (auto it = mine.find(std::to_string(p)); it != mine.end() && std::isfinite(it->second)) total += it->second;
    rs.total_bet = core::round2(total);
  }
  rs.bead = bead;
  rs.banker_six = six;
  json chips_v = json::array();
  if (auto chips = jx::get(st, "chips"); chips && chips->is_array())
    for (const auto& c : *chips)
      if (auto v = jx::as_num(c.is_object() ? c.value("v", json()) : json()); v && *v != 0) chips_v.push_back(*v);
  rs.extra["chips_v"] = chips_v;
  rs.extra["nc_mode"] = shows_point(st, 3013);
  for (const auto& v : chips_v) rs.chips.push_back(RoomChip{chip_label(v.get<double>()), 0, 0, false});
  std::string name;
  if (at_table) {
    std::lock_guard g(a_.s_m_);
    if (auto it = a_.S_.names.find(*tid); it != a_.S_.names.end()) name = it->second;
  }
  if (at_table && name.empty()) {
    json tab = st.value("tab", json());
    name = tab.is_object() ? jx::text(tab, "no", "") : "";
    if (name.empty()) name = std::to_string(*tid);
  }
  rs.extra["name"] = name;
  return rs;
}

RoomState DbRoom::state() {
  auto conn = a_.io_.open_room();  // CDPError passes through: the engine reads again
  return _state_of(*conn);
}

std::string DbRoom::phase(const std::optional<std::string>& status, const RoomState* st) {
  std::string word;
  std::optional<double> left;
  if (st) {
    word = jx::text(st->extra, "db_phase", "");
    left = jx::as_num(st->extra.value("left", json()));
  }
  if (word.empty() && status) word = *status;
  return phase_of(word, left);
}

bool DbRoom::in_room() {
  try {
    auto conn = a_.io_.open_room();
    return db_room::in_room(conn->snap());
  } catch (const std::exception&) {
    return false;
  }
}

std::string DbRoom::table_name() {
  json st;
  try {
    auto conn = a_.io_.open_room();
    st = conn->snap();
  } catch (const std::exception&) {
    return "";
  }
  if (!st.is_object() || st.value("route", json()).is_null()) return "";
  auto tid = db_room::table_id(st);
  if (!tid) return "";
  {
    std::lock_guard g(a_.s_m_);
    if (auto it = a_.S_.names.find(*tid); it != a_.S_.names.end()) return it->second;
  }
  json tab = st.value("tab", json());
  std::string no = tab.is_object() ? jx::text(tab, "no", "") : "";
  return no.empty() ? std::to_string(*tid) : no;
}

bool DbRoom::leave() {
  a_.fold_board();
  return a_.io_.leave(8.0);
}

bool DbRoom::undo() { return a_.io_.cancel_last(); }

PlaceBetResult DbRoom::_refuse(const std::string& message, const core::Reason& rc, double limit) {
  table_kit::wait_window_closed(
      [this] { return a_.io_.room_state(); },
      [](const json& st) {
        return st.is_object() && !st.value("route", json()).is_null() && jx::text(st, "phase", "") == "open";
      },
      limit);
  return {false, 0, message, rc};
}

PlaceBetResult DbRoom::place_bet(const std::string& side, double amount, const RoomState*, bool,
                                 std::optional<bool>) {
  if (!armed()) return _refuse(NOT_ARMED, {"not_armed"});
  const std::string s = core::lower_ascii(core::trim(side));
  std::string letter;
  if (s == "player")
    letter = "P";
  else if (s == "banker")
    letter = "B";
  else if (s == "tie")
    letter = "T";
  else if (!s.empty())
    letter = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(core::trim(side)[0]))));
  std::unique_ptr<RoomConn> conn;
  json st;
  try {
    conn = a_.io_.open_room();
    st = conn->snap();
  } catch (const CDPError& e) {
    return {false, 0, e.what(), {}};
  }
  if (!st.is_object() || st.value("route", json()).is_null()) return {false, 0, NOT_AT_TABLE, {"not_at_table"}};
  const auto rules = a_.rules();
  const bool nc = shows_point(st, 3013);
  if (nc && !has(rules, "no_commission")) return _refuse(NC_MODE, {"nc_mode"});
  if (!nc && !has(rules, "standard") && !has(rules, "lightning")) return _refuse(STD_MODE, {"std_mode"});
  auto point = bet_point(letter, st);
  if (!point) return _refuse(NO_SPOT, {"no_spot", {{"side", side}}});
  std::vector<double> chips;
  if (auto cs = jx::get(st, "chips"); cs && cs->is_array())
    for (const auto& c : *cs)
      if (auto v = jx::as_num(c.is_object() ? c.value("v", json()) : json())) chips.push_back(*v);
  const double stake = _composable(amount, chips);
  if (stake <= 0) return _refuse(BELOW_MIN, {"below_min", {{"amount", amount}}});
  db_room::Placement r;
  try {
    r = conn->place(*point, letter, static_cast<std::int64_t>(stake));
  } catch (const CDPError& e) {
    return {false, 0, e.what(), {}};
  }
  if (r.placed > 0) {
    const auto tid = db_room::table_id(st);
    json payout;
    {
      std::lock_guard g(a_.s_m_);
      a_.S_.bet_tid = tid;
      if (tid)
        if (auto it = a_.S_.cfg_by_id.find(*tid); it != a_.S_.cfg_by_id.end()) payout = it->second.value("payout", json());
    }
    auto b = table_kit::banker_payout(payout);
    a_.note_bet_table(b ? json(*b) : json(), nc);
  }
  return {r.placed > 0, r.placed, r.ok ? "" : r.message, r.ok ? core::Reason{} : r.rc};
}

std::shared_ptr<DbAdapter> install() {
  auto a = std::make_shared<DbAdapter>();
  site_adapter::set_db_adapter(a);
  return a;
}

}  // namespace brisquel::db_adapter
