/*
 * Finds the dedicated game tab, reads the table through scripts run in it, and presses its
 * controls with mouse events. Each action opens a short-lived _Sess, takes a snapshot, checks it,
 * clicks, and usually takes further snapshots until the table shows the effect. Snapshots pass
 * through apply_dry in DRY mode and then through normalise, so actions and decisions work on the
 * same fields either way. The tab memory, the pin and the two switches are shared by all calls,
 * and nearly every press needs ARMED. Failures come back as reason codes, not as exceptions.
 */
#include "blackjack/pp_bj_room.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "browser/frame_context.h"
#include "browser/own_tabs.h"
#include "browser/shown.h"
#include "browser/tabs.h"
#include "core/best_effort.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "core/web_address.h"
#include "providers/table_kit.h"

namespace brisquel::pp_bj_room {

namespace jx = core::jsonx;
using chrome::CDPError;
using table_kit::format;

namespace {

constexpr const char* LIB = "ppbj/lib.js";
constexpr const char* NO_TAB = "프라그마틱 블랙잭 탭이 없습니다";
// The number of tries a click gets to find its target at rest. Reasons that may pass use up a try;
// other reasons end the click at once.
constexpr int ATTEMPTS = 6;

core::Guarded<std::shared_ptr<core::Clock>> clock_;
core::Guarded<std::shared_ptr<core::Random>> random_;

// Waits and deadlines go through this clock, so one handed to set_clock governs them all. Without
// one the core clock is used.
core::Clock& clk() {
  auto c = clock_.get();
  return c ? *c : core::clock();
}
double now() { return clk().now(); }
void sleep_fixed(double s) { clk().sleep_for(core::Seconds(s)); }

// An amount as messages write it: "5", "7.5".
std::string amt(double v) {
  // Rounding to cents comes first, so 7.499 is written "7.5", and a whole amount such as 5.0 loses
  // its decimals.
  const double r = core::round2(v);
  if (std::fabs(r - std::round(r)) < 1e-9) return std::to_string(static_cast<long long>(std::llround(r)));
  return core::float_repr(r);
}
std::string amt_opt(const std::optional<double>& v) { return v ? amt(*v) : "-"; }
std::string list_amt(const std::vector<double>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + amt(v[i]);
  return s + "]";
}
std::string list_text(const std::vector<std::string>& v) { return "[" + blackjack::join_texts(v, ", ") + "]"; }
std::vector<std::string> text_list(const json* v) { return _text_list(v); }
bool contains(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}
std::optional<double> num(const json& st, const char* key) { return core::_num(jx::get(st, key)); }
std::string host_only(std::string_view netloc_or_url) {
  // Scheme, path, user part and port are cut away in that order. The path has to go before the '@'
  // and ':' searches, or such a character in a query would be taken for part of the host.
  std::string u(netloc_or_url);
  if (auto p = u.find("://"); p != std::string::npos) u = u.substr(p + 3);
  u = u.substr(0, u.find_first_of("/?#"));
  if (auto at = u.rfind('@'); at != std::string::npos) u = u.substr(at + 1);
  return core::lower_ascii(u.substr(0, u.find(':')));
}
bool on_host(const std::string& url, const std::string& host) { return core::on_host(url, host_only(host)); }
// Pages on these hosts belong to the casino itself. game_target and adopt_own_tab leave them out,
// so they are neither played in nor closed as leftovers.
bool casino_page(const std::string& url) {
  return on_host(url, config::stake_host()) || on_host(url, config::evo_host());
}
std::string cut(std::string_view s, std::size_t n) { return core::utf8_cut(s, n); }

}  // namespace

void set_clock(std::shared_ptr<core::Clock> c) { clock_.set(std::move(c)); }
void set_random(std::shared_ptr<core::Random> r) { random_.set(std::move(r)); }

double nap_length(double seconds) {
  // The wait is spread between 0.55 and 1.45 times the request: 0.2 s becomes 0.11 to 0.29 s. The
  // floor of 5 ms keeps even a tiny request a real pause.
  auto r = random_.get();
  core::Random& rng = r ? *r : core::random();
  return std::max(0.005, seconds * rng.uniform(0.55, 1.45));
}
void nap(double seconds) {
  if (seconds > 0) sleep_fixed(nap_length(seconds));
}

void _clog(std::string_view text) {
  static const table_kit::ChipsLog log(TAG);
  core::best_effort([&] { log(text); });  // a log line never stops play
}

// ---- switches ----

bool dry_flag_present() {
  try {
    std::error_code ec;
    return std::filesystem::exists(config::data_path(DRY_FLAG), ec);
  } catch (...) {
    return false;  // no data folder: no flag
  }
}

// The DRY flag file is looked at only when arming, so creating or removing it later has no effect
// until the next arm(true). Disarming leaves DRY as it was.
bool arm(bool on) {
  ARMED.store(on);
  if (on) {
    const bool d = dry_flag_present();
    DRY.store(d);
    if (d) _clog(format("DRY 켜짐 (data\\%s) — 아무것도 누르지 않는다", DRY_FLAG));
  }
  return armed();
}

// Switches ARMED alone. Unlike arm(), it does not look at the flag file, so DRY keeps its last
// value.
bool Driver::set_armed(bool on) {
  ARMED.store(on);
  return armed();
}

std::optional<json> Driver::my_offer(const BJTableState& st) {
  auto o = pp_bj_room::my_offer(&st);
  if (!o) return std::nullopt;
  return json{{"seat", o->seat}, {"hand", o->hand}, {"off", o->off}};
}

// Nothing is pressed here; the answer is false whatever the argument.
bool press_play(bool) { return false; }

// ---- the dedicated tab ----

std::optional<DevToolsTarget> game_target() {
  const auto pages = chrome::targets();
  const RoomS s = _S.get();
  if (s.pinned) {
    // A stake stands there: that page or none, never another of its table.
    for (const auto& t : pages)
      if (t.id == *s.pinned) return t;
    return std::nullopt;
  }
  // The remembered tab is checked again on each call, because it may have been closed or have
  // moved to a casino page since. If it no longer fits, the search below picks another.
  const auto remembered = s.tab_id;
  if (remembered)
    for (const auto& t : pages)
      if (t.id == *remembered && !casino_page(t.url) && chrome::is_own_tab(t.id)) return t;
  // Only pages the program opened, on the launch address's host, are taken
  // up: a foreign page whose path merely looks like a room is never clicked,
  // and the user's tab of the same table is never played in.
  const std::string host = session_host();
  if (host.empty()) return std::nullopt;
  auto game = [&](const DevToolsTarget& t) { return on_host(t.url, host) && !casino_page(t.url); };
  // A page already showing a table is preferred to another page of the provider. The pick is
  // remembered, so later calls stay with the same tab.
  auto t = chrome::first_own(pages, {[&](const DevToolsTarget& p) { return game(p) && is_room_url(p.url); },
                                     [&](const DevToolsTarget& p) { return game(p) && is_pp_url(p.url); }});
  if (t) _S.with([&](RoomS& s) { s.tab_id = t->id; });
  return t;
}

std::optional<json> game_tab() {
  auto t = game_target();
  if (!t) return std::nullopt;
  return json{{"id", t->id}, {"url", t->url}, {"type", t->type}};
}

// An empty or missing id is ignored, so this call cannot be used to forget the remembered tab.
void set_active(const std::optional<std::string>& target_id) {
  if (target_id && !target_id->empty()) _S.with([&](RoomS& s) { s.tab_id = *target_id; });
}

std::optional<DevToolsTarget> adopt_own_tab(const std::string& launch_url) {
  const std::string host = host_only(launch_url);
  if (host.empty()) return std::nullopt;
  if (session_host().empty()) set_session_host(host);  // a start before its first session
  // The tab to keep is chosen before anything is closed. If none is found the function stops, and
  // no page is closed.
  auto keep = game_target();
  if (!keep) return std::nullopt;
  // Closes the other pages that match the launch host and look like the provider's, so that one
  // game tab remains. Casino pages are excluded from the test.
  const int closed = chrome::close_pages_but(keep->id, [&](const DevToolsTarget& t) {
    return on_host(t.url, host) && !casino_page(t.url) && is_pp_url(t.url);
  });
  if (closed) _clog(format("남은 전용 탭 %d개 닫음", closed));
  return keep;
}

// While a pin is set, game_target returns that page or nothing, and this also decides where clicks
// go. Changing it during a round moves all reading and pressing.
void pin_tab(const std::optional<std::string>& target_id) {
  _S.with([&](RoomS& s) { blackjack::repin(s.pinned, target_id); });
}

std::pair<bool, std::string> page_dead() {
  std::optional<DevToolsTarget> t = game_target();
  // game_target can come back empty while a provider page of ours is still open, for example
  // before a session host is known. That page is then examined instead. A pinned tab that has gone
  // is not replaced, since another page says nothing about it.
  if (!t && !_S.get().pinned)
    t = chrome::first_own(chrome::targets(),
                          {[](const DevToolsTarget& p) { return is_pp_url(p.url) && !on_host(p.url, config::stake_host()); }});
  if (!t) return {false, ""};
  try {
    _Sess s(t);
    json r = s.run("dead.js", nullptr, 6.0);
    if (!r.is_object()) return {false, ""};
    return {jx::flag(r, "dead"), jx::text(r, "path")};
  } catch (const std::exception&) {
    return {false, ""};  // unreadable counts as alive
  }
}

// ---- the connection ----

_Sess::_Sess(const std::optional<DevToolsTarget>& target) {
  auto t = target ? target : game_target();
  // With no tab the constructor throws, so a _Sess that exists has a page. The functions that open
  // one turn the exception into a failed result.
  if (!t) throw CDPError(NO_TAB);
  page_ = std::make_unique<chrome::Page>(t);
}
_Sess::~_Sess() { close(); }
void _Sess::close() {
  if (page_) page_->close();
}

json _Sess::js(const std::string& expr, double timeout) {
  json v = page_->eval(expr, timeout);
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // Scripts may hand back JSON as text. Text starting with '{' or '[' is parsed, and if it is
    // broken the result is null; other text is returned as it came.
    if (!s.empty() && (s.front() == '{' || s.front() == '[')) {
      json p = jx::parse(s);
      return p.is_discarded() ? json(nullptr) : p;
    }
  }
  return v;
}

json _Sess::run(std::string_view script, const json& arg, double timeout) {
  return js(chrome::script_call("ppbj/" + std::string(script), arg, LIB), timeout);
}

std::optional<BJTableState> _Sess::snap() {
  json raw;
  try {
    raw = run("snap.js");
  } catch (const std::exception&) {
    return std::nullopt;  // a failed read is no snapshot
  }
  if (!raw.is_object()) return std::nullopt;
  // The DRY changes must come before normalise, because buttons, active hand and scores are worked
  // out from the hands that apply_dry puts in.
  if (dry()) raw = apply_dry(std::move(raw));
  return normalise(std::move(raw));
}

json _Sess::locate(const std::string& kind, const std::string& key) {
  // Connection errors are given the same shape as the page script's own refusals, so click has one
  // kind of failure to handle.
  try {
    json r = run("locate.js", {{"kind", kind}, {"key", key}});
    if (!r.is_object()) return {{"ok", false}, {"why", "bad_reply"}};
    return r;
  } catch (const CDPError& e) {
    return {{"ok", false}, {"why", "cdp:" + cut(e.what(), 60)}};
  }
}

ActionResult _Sess::click(const std::string& kind, const std::string& key, double settle, bool force,
                          bool press_active) {
  if (page_ && !dry()) chrome::keep_shown(page_->target());  // a press behind the user's tab is answered at once
  // DRY is tested before ARMED and ends here after locating the target for the log. The result is
  // not ok, with the reason "dry", so callers must ask dry() before they take it for a failure.
  if (dry()) {
    json r = locate(kind, key);
    const std::string where =
        jx::flag(r, "ok") ? "@" + std::to_string(jx::whole(r, "x", 0)) + "," + std::to_string(jx::whole(r, "y", 0))
                          : jx::text(r, "why");
    _clog(format("DRY 누를 것 %s %s → %s", kind.c_str(), key.c_str(), where.c_str()));
    return {false, "dry"};
  }
  // `force` opens the way only for closing a popup; any other control still needs ARMED.
  if (!armed() && !(force && kind == "popup_close")) return {false, "not_armed"};
  // These reasons can clear by themselves: something lies over the target, it is out of view, it
  // moves, or a decision button is not enabled yet. The second look has no place for the disabled
  // button, so one that goes dead between the looks ends the click.
  auto passing1 = [](const std::string& why) {
    return core::starts_with(why, "hit_other") || why == "offscreen" || why == "moving" || why == "decision_disabled";
  };
  auto passing2 = [](const std::string& why) {
    return core::starts_with(why, "hit_other") || why == "offscreen" || why == "moving";
  };
  std::optional<std::pair<int, int>> at;
  std::string last;
  for (int i = 0; i < ATTEMPTS && !at; ++i) {
    json a = locate(kind, key);
    if (!jx::flag(a, "ok")) {
      last = jx::text(a, "why", "bad_reply");
      if (!passing1(last)) return {false, last};
      sleep_fixed(0.35);
      continue;
    }
    // A control that is already selected counts as success without a press, unless the caller asks
    // for one. Chips and spots ask for different things: place_bet sets `press_active` for chips
    // only.
    if (jx::flag(a, "active") && !press_active) return {true, "already_active"};
    if (!jx::get(a, "x") || !jx::get(a, "y")) return {false, "bad_reply"};
    sleep_fixed(0.12);
    json b = locate(kind, key);
    if (!jx::flag(b, "ok")) {
      last = jx::text(b, "why", "bad_reply");
      if (!passing2(last)) return {false, last};
      sleep_fixed(0.25);
      continue;
    }
    const int ax = static_cast<int>(jx::whole(a, "x", 0)), ay = static_cast<int>(jx::whole(a, "y", 0));
    const int bx = static_cast<int>(jx::whole(b, "x", 0)), by = static_cast<int>(jx::whole(b, "y", 0));
    // The target must hold still between two looks 0.12 s apart. From 400,300 to 401,300 is
    // accepted and the second position is pressed; a jump to 405,300 counts as moving and starts
    // another try.
    if (std::abs(ax - bx) <= 1 && std::abs(ay - by) <= 1)
      at = {bx, by};
    else
      last = "moving";
  }
  if (!at) return {false, last.empty() ? "moving" : last};
  const auto [x, y] = *at;
  const bool approach = kind == "chip" || kind == "seat" || kind == "behind" || kind == "main";
  try {
    auto move = [&](int mx, int my) {
      page_->send("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", mx}, {"y", my}, {"buttons", 0}});
    };
    if (approach) {
      // Chips and betting spots get three moves towards the target before the press, so 400,300 is
      // reached through 386,292 and 394,297. Other controls get only the single move below.
      for (auto [dx, dy] : {std::pair{-14, -8}, std::pair{-6, -3}, std::pair{0, 0}}) {
        move(x + dx, y + dy);
        nap(0.06);
      }
      nap(0.25);
    }
    move(x, y);
    nap(0.04);
    page_->send("Input.dispatchMouseEvent",
                {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}, {"buttons", 1}});
    nap(approach ? 0.12 : 0.07);
    page_->send("Input.dispatchMouseEvent",
                {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}, {"buttons", 0}});
  } catch (const CDPError& e) {
    return {false, "cdp:" + cut(e.what(), 60)};
  }
  // Success from here means that the press was sent, not that the table took it. Callers that must
  // know compare later snapshots.
  nap(settle);
  _clog(format("클릭 %s %s @%d,%d", kind.c_str(), key.c_str(), x, y));
  return {true, ""};
}

// ---- reading ----

std::optional<BJTableState> state() {
  try {
    _Sess s;
    auto st = s.snap();
    if (!st) return std::nullopt;
    (*st)["phase"] = phase(*st);
    // time_left wants milliseconds, hence the factor. The wall clock is used, not the clock of the
    // waits, because the page's start time is compared with it.
    auto left = time_left(*st, clk().wall_now() * 1000.0);
    (*st)["left"] = left ? json(*left) : json(nullptr);
    return st;
  } catch (const std::exception&) {
    return std::nullopt;  // no tab or no connection: no table screen
  }
}

bool in_room(const BJTableState* st) {
  std::optional<BJTableState> read;
  // Without a snapshot a fresh one is read, which opens a connection to the tab. `read` stays
  // alive to the end of the function because `st` then points into it.
  if (!st) {
    read = state();
    st = read ? &*read : nullptr;
  }
  if (!st || !st->is_object()) return false;
  return jx::flag(*st, "ok") && jx::flag(*st, "store") && !jx::text(*st, "status").empty();
}

// ---- actions ----

std::pair<std::vector<double>, double> chip_plan(double amount, const std::vector<double>& chips) {
  auto p = table_kit::chip_plan(amount, chips, MAX_CHIPS, 0.01);
  // When no plan exists the whole amount is returned as the rest with an empty plan, and _place_in
  // refuses the bet on either sign.
  if (!p) return {{}, amount};
  return {p->plan, p->left};
}

namespace {

// Snapshots every 0.1 s until `cond` holds or `limit` s passed: (last, met).
std::pair<std::optional<BJTableState>, bool> wait_for(_Sess& s, const std::function<bool(const BJTableState&)>& cond,
                                                      double limit) {
  // The condition is tested before the time, so even a limit of 0 gets one look. Failed reads are
  // skipped, and on a timeout the last readable snapshot comes back, or nothing if there was none.
  const double end = now() + limit;
  std::optional<BJTableState> last;
  while (true) {
    if (auto st = s.snap()) {
      last = st;
      if (cond(*st)) return {last, true};
    }
    if (now() >= end) return {last, false};
    sleep_fixed(0.1);
  }
}

std::optional<double> left_of(const BJTableState& st) { return time_left(st, clk().wall_now() * 1000.0); }

ActionResult sit_in(_Sess& s, const std::string& seat, const BJTableState& st, double timeout) {
  // Sitting where we already sit succeeds without a press, even outside betting time. The other
  // checks run before the click, and only our seat turning up in "my_seats" counts as seated.
  const auto mine = text_list(jx::get(st, "my_seats"));
  if (contains(mine, seat)) return {true, "already"};
  if (!contains(text_list(jx::get(st, "free")), seat)) return {false, "seat_taken"};
  if (phase(st) != "BetsOpen") return {false, "not_betting_time"};
  auto r = s.click("seat", seat, 0.2);
  if (!r.ok) return r;
  auto [last, met] = wait_for(
      s, [&](const BJTableState& x) { return contains(text_list(jx::get(x, "my_seats")), seat); }, timeout);
  _clog(format("자리 %s 앉기 → %s (내 자리 %s)", seat.c_str(), met ? "앉음" : "못 앉음",
               list_text(last ? text_list(jx::get(*last, "my_seats")) : std::vector<std::string>{}).c_str()));
  return met ? ActionResult{true, ""} : ActionResult{false, "not_seated"};
}

}  // namespace

ActionResult sit(const std::string& seat, double timeout) {
  if (!armed()) return {false, "not_armed"};
  try {
    _Sess s;
    auto st = s.snap();
    if (!st) return {false, "no_snapshot"};
    return sit_in(s, seat, *st, timeout);
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

PlaceBetResult place_bet(double amount, const std::optional<std::string>& seat, bool behind,
                         std::optional<double> bal_ref) {
  if (!armed() && !dry()) return {false, 0, "ARMED 가 꺼져 있습니다 (pp_bj_room.ARMED = True 여야 배팅합니다)", {"not_armed"}};
  // This has to come before the test against zero: NaN compares false with everything and would
  // pass `amount <= 0`.
  if (!std::isfinite(amount)) return {false, 0, "금액이 숫자가 아닙니다", {"bad_amount"}};
  if (amount <= 0) return {false, 0, "금액이 0 입니다", {"zero_amount"}};
  try {
    _Sess s;
    return _place_in(s, amount, seat, behind, bal_ref);
  } catch (const std::exception& e) {
    return {false, 0, e.what(), {}};
  }
}

PlaceBetResult _place_in(_Sess& s, double amount, const std::optional<std::string>& seat_in, bool behind,
                         std::optional<double> bal_ref) {
  const double started = now();
  auto st = s.snap();
  if (!st) return {false, 0, "블랙잭 화면이 아닙니다", {"not_at_table"}};
  const std::string ph = phase(*st);
  if (ph != "BetsOpen") return {false, 0, format("배팅 시간이 아닙니다 (%s)", ph.c_str()), {"not_bet_time", {{"phase", ph}}}};
  // With less than MIN_LEFT seconds left nothing is started. A time that cannot be read does not
  // stop the bet; the phase test above still applies.
  if (auto left = left_of(*st); left && *left < MIN_LEFT)
    return {false, 0, format("남은 시간 %.1f초", *left), {"time_short", {{"secs", format("%.1f", *left)}}}};
  const bool one = jx::flag(*st, "one");
  std::string seat = seat_in.value_or("");
  // A ONE table has a single main spot, so a seat passed in is dropped. At the other tables a seat
  // is required.
  if (one)
    seat.clear();
  else if (seat.empty())
    return {false, 0, "자리 번호가 없습니다", {"seat_missing"}};

  if (!one && behind) {
    // a bet behind goes only on someone else's seat
    bool occupied = false;
    if (const json* seats = jx::get(*st, "seats"); seats && seats->is_array())
      for (const auto& x : *seats)
        if (jx::text(x, "id") == seat) occupied = true;
    if (!occupied || contains(text_list(jx::get(*st, "my_seats")), seat))
      return {false, 0, format("비하인드는 남이 앉은 자리에만 겁니다 (자리 %s)", seat.c_str()),
              {"behind_needs_player", {{"seat", seat}}}};
  } else if (!one && !contains(text_list(jx::get(*st, "my_seats")), seat)) {
    if (!contains(text_list(jx::get(*st, "free")), seat))
      return {false, 0, format("자리 %s 가 비어 있지 않습니다", seat.c_str()), {"seat_taken", {{"seat", seat}}}};
    if (dry()) {
      s.click("seat", seat, 0.2);
      const auto left = left_of(*st);
      _clog(
          format("DRY 빈 자리 %s 에 앉았을 것 (%.1f초 남음) — 결정·결과 "
                 "확인은 남의 자리를 빌린다",
                 seat.c_str(), left.value_or(-1)));
      // Nobody sits down in DRY mode, so another player's seat is borrowed to give the later
      // decisions and results something to follow. A seat already borrowed is kept while it is
      // occupied.
      borrow_seat(*st, SHADOW.get().seat);
    } else {
      auto r = sit_in(s, seat, *st, 4.0);
      if (!r.ok)
        return {false, 0, format("자리 %s 에 못 앉음 (%s)", seat.c_str(), r.reason.c_str()),
                {"sit_fail", {{"seat", seat}, {"why", r.reason}}}};
      // Sitting takes time, so chips, balance and total are read anew. If that read fails, the
      // earlier snapshot stays in use.
      if (auto again = s.snap()) st = again;
    }
  }

  std::vector<double> usable;
  if (const json* chips = jx::get(*st, "chips"); chips && chips->is_array())
    for (const auto& c : *chips)
      if (auto v = core::_num(jx::get(c, "v")); v && !jx::flag(c, "dis")) usable.push_back(*v);
  if (usable.empty()) return {false, 0, "누를 수 있는 칩이 없습니다", {"no_chips"}};
  const auto min = num(*st, "min_bet");
  if (!behind && min && *min > amount + 1e-9)
    return {false, 0, format("방 최소 배팅 %s 보다 작습니다 (%s)", amt(*min).c_str(), amt(amount).c_str()),
            {"minbet", {{"min", *min}, {"req", amount}}}};
  const auto [plan, rest] = chip_plan(amount, usable);
  // A rest of up to 0.004 is rounding noise below half a cent. Anything more means the chips
  // cannot make the amount, and it is refused before any press.
  if (plan.empty() || rest > 0.004) {
    std::vector<double> sorted = usable;
    std::sort(sorted.begin(), sorted.end());
    return {false, 0, format("칩(%s)으로 %s 를 만들 수 없습니다", list_amt(sorted).c_str(), amt(amount).c_str()),
            {"chip_unmakeable", {{"chips", list_amt(sorted)}, {"amount", amount}}}};
  }

  // Balance and total before the first chip. The balance is the fixed base for spotting each chip
  // below, so it must be read before anything is pressed.
  const auto B0 = num(*st, "bal");
  const double T0 = num(*st, "total").value_or(0);
  const std::string spot = one ? "main" : behind ? "behind" : "seat";

  if (dry()) {
    const auto left = left_of(*st);
    _clog(format("DRY 배팅 %s · %s · 칩 %s · 남은 %.1f초 · 잔액 %s · 방 최소 %s", amt(amount).c_str(),
                 one ? "ONE 메인 칸" : format("자리 %s", seat.c_str()).c_str(), list_amt(plan).c_str(),
                 left.value_or(-1), amt_opt(B0).c_str(), amt_opt(min).c_str()));
    // Each chip value is located once, however often the plan uses it, since DRY only needs to
    // know that the chip can be found.
    std::vector<double> distinct(plan.begin(), plan.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (double c : distinct) s.click("chip", format("%g", c), 0.12, false, true);
    s.click(spot, seat, 0.05);
    // Ties the DRY record to this round and clears the earlier decisions. From now on apply_dry
    // replaces the shared hand for as long as the round id stays the same.
    if (one) SHADOW_ONE.set(ShadowOne{round_id(&*st), std::nullopt, std::nullopt, false});
    return {true, amount, "dry", {}};
  }

  // Catches a stake that is already down. With 100 at the opening of the window, 90 now and 10
  // wanted, nothing is pressed. It must come before the balance test: 15 with a bet of 10 placed
  // leaves 5, which would be refused as too little.
  if (bal_ref && B0 && *B0 <= *bal_ref - amount + 0.005) {
    _clog(format("── 창 열림 잔액 %s → 지금 %s · 이미 %s 걸린 것으로 (안 누름)", amt(*bal_ref).c_str(),
                 amt(*B0).c_str(), amt(amount).c_str()));
    return {true, amount, blackjack::BET_CARRIED, {"already_placed"}};
  }
  if (B0 && amount > *B0 + 0.001)
    return {false, 0, format("잔액 부족 (%.2f < %s)", *B0, amt(amount).c_str()), {"low_balance", {{"bal", *B0}, {"amount", amount}}}};
  // The table total already covers the amount, so more chips would raise the stake. Bets behind
  // skip this test.
  if (!behind && T0 >= amount - 0.005) {
    _clog(format("── 이미 총배팅 %s (목표 %s) · 더 안 누름", amt(T0).c_str(), amt(amount).c_str()));
    return {true, T0, blackjack::BET_CARRIED, {"already_placed"}};
  }
  _clog(format("── 배팅 %s 시작 · %s %s · 잔액 %s · 총배팅 %s · 칩 %s", amt(amount).c_str(), spot.c_str(), seat.c_str(),
               amt_opt(B0).c_str(), amt(T0).c_str(), list_amt(plan).c_str()));
  double P = 0, T = T0;
  std::string message = blackjack::BET_DONE;
  core::Reason rc{"done"};
  for (double chip : plan) {
    // Betting can close between two chips, so phase and time are read again for each one. Chips
    // already placed stay, and P reports them.
    auto cur = s.snap();
    if (!cur || phase(*cur) != "BetsOpen") {
      message = format("배팅 시간이 끝나 %s 만 들어갔습니다", amt(P).c_str());
      rc = {"time_over", {{"placed", P}}};
      break;
    }
    if (auto left = left_of(*cur); left && *left < MIN_LEFT) {
      message = format("시간 부족 — %s 만 들어갔습니다", amt(P).c_str());
      rc = {"time_short_placed", {{"placed", P}}};
      break;
    }
    if (auto t = num(*cur, "total")) T = *t;
    const std::string key = format("%g", chip);
    if (auto r = s.click("chip", key, 0.12, false, true); !r.ok) {
      message = format("칩 %s 을 못 누름 (%s)", key.c_str(), r.reason.c_str());
      rc = {"chip_click_fail", {{"chip", chip}, {"why", r.reason}}};
      break;
    }
    if (auto r = s.click(spot, seat, 0.05); !r.ok) {
      message = format("칸을 안 눌렀습니다 (%s)", r.reason.c_str());
      rc = {"spot_click_fail", {{"why", r.reason}}};
      break;
    }
    // Either sign is enough, because one of the two numbers may be missing or late. With a
    // starting balance of 100, 5 placed and a chip of 5, a total 5 higher or a balance of 90
    // counts as landed.
    auto landed = [&](const BJTableState& x) {
      auto t = num(x, "total");
      auto b = num(x, "bal");
      return (t && *t >= T + chip - 0.005) || (B0 && b && *b <= *B0 - (P + chip) + 0.005);
    };
    auto [seen, met] = wait_for(s, landed, blackjack::CHIP_WAIT);
    if (!met) {
      _clog(
          format("   %s 눌렀는데 2.5초 동안 총배팅·잔액 변화 없음 (총 %s · "
                 "잔액 %s · 알림 %s)",
                 amt(chip).c_str(), seen ? amt_opt(num(*seen, "total")).c_str() : "-",
                 seen ? amt_opt(num(*seen, "bal")).c_str() : "-", seen ? jx::text(*seen, "msg").c_str() : ""));
      // A slow table may show the chip only after the normal wait, so it gets a second, longer
      // look before it is given up.
      auto [late, late_met] = blackjack::wait_late_chip(
          [&](const blackjack::TableCond& c, double limit) { return wait_for(s, c, limit); }, landed,
          [](const BJTableState& x) { return phase(x) == "BetsOpen"; });
      if (late) seen = late;
      met = late_met;
      _clog(format("   %s %s (총 %s · 잔액 %s · %s)", amt(chip).c_str(),
                   met ? "늦게 들어감" : "끝내 안 보임 — 이 창에서 더 안 누름",
                   seen ? amt_opt(num(*seen, "total")).c_str() : "-", seen ? amt_opt(num(*seen, "bal")).c_str() : "-",
                   seen ? phase(*seen).c_str() : "-"));
    }
    // The chip may have been taken without showing. Pressing again could double the stake, so the
    // loop ends here.
    if (!met) {
      message = "칸에 칩이 안 보입니다 (확인 필요)";
      rc = {"chip_unseen"};
      break;
    }
    const auto t_now = num(*seen, "total");
    // The total grew by more than the chip. From 5 with a chip of 5 it should reach 10; at 15
    // something else was added as well, so undo is pressed and betting stops.
    if (t_now && *t_now > T + chip + 0.005) {
      _clog(format("   총배팅 %s → %s (칩보다 많이) → undo", amt(T).c_str(), amt(*t_now).c_str()));
      s.click("undo", "", 0.2);
      message = "엉뚱한 금액이 걸려 물렸습니다";
      rc = {"stray_amount_undone"};
      break;
    }
    T = t_now ? *t_now : T + chip;
    P = core::round2(P + chip);
    _clog(format("   %s → 총배팅 %s · 잔액 %s · 내 자리 %s (%.1fs)", amt(chip).c_str(), amt(T).c_str(),
                 amt_opt(num(*seen, "bal")).c_str(), list_text(text_list(jx::get(*seen, "my_seats"))).c_str(),
                 now() - started));
  }
  if (!one && P > 0) {
    if (auto after = s.snap(); after && !contains(text_list(jx::get(*after, "my_seats")), seat) && !behind)
      _clog(format("   칩은 놓였는데 저장소에 내 자리 %s 가 안 보인다 (my_seats=%s)", seat.c_str(),
                   list_text(text_list(jx::get(*after, "my_seats"))).c_str()));
  }
  _clog(format("── 끝: 목표 %s · 걸림 %s · %s", amt(amount).c_str(), amt(P).c_str(), message.c_str()));
  // Success needs the full amount to within half a cent. A bet of 10 that stopped after 5 returns
  // false with 5 placed, so callers must look at the placed amount even on failure.
  return {std::fabs(P - amount) < 0.005, P, message, rc};
}

namespace {

// The hand under decision in a snapshot: (cards, earlier decisions, has result,
// offer).
struct HandNow {
  bool found = false;
  std::size_t cards = 0, prev = 0;
  bool res = false, dec = false;
  std::optional<json> off;
  std::vector<std::string> codes;
  std::string score;
};
// `found` stays false when the hand is no longer in the snapshot, and decide takes that as a sign
// that play moved on. A "res" of null or "" does not count as a result.
HandNow hand_in(const BJTableState& st, const std::string& seat, const std::string& hand) {
  HandNow out;
  auto fill = [&](const json& h) {
    out.found = true;
    out.codes = text_list(jx::get(h, "c"));
    out.cards = out.codes.size();
    const json* p = jx::get(h, "prev");
    out.prev = p && p->is_array() ? p->size() : 0;
    const json* r = jx::get(h, "res");
    out.res = r && !r->is_null() && !(r->is_string() && r->get<std::string>().empty());
    const json* d = jx::get(h, "dec");
    out.dec = d && jx::truthy(*d);
    if (const json* o = jx::get(h, "off"); o && o->is_object()) out.off = *o;
    if (const json* sc = jx::get(h, "sc"); sc && !sc->is_null())
      out.score = sc->is_string() ? sc->get<std::string>() : sc->dump();
  };
  if (jx::flag(st, "one")) {
    if (const json* hs = jx::get(st, "ohands"); hs && hs->is_array())
      for (const auto& h : *hs)
        if (jx::text(h, "h") == hand) fill(h);
    return out;
  }
  if (const json* seats = jx::get(st, "seats"); seats && seats->is_array())
    for (const auto& s : *seats)
      if (jx::text(s, "id") == seat)
        if (const json* hs = jx::get(s, "h"); hs && hs->is_array())
          for (const auto& h : *hs)
            if (jx::text(h, "h") == hand) fill(h);
  return out;
}

}  // namespace

ActionResult decide(const std::string& action_in, double timeout) {
  if (!armed() && !dry()) return {false, "not_armed"};
  const std::string action = core::lower_ascii(action_in);
  if (std::find(std::begin(DECISIONS), std::end(DECISIONS), action) == std::end(DECISIONS))
    return {false, "bad_action"};
  try {
    _Sess s;
    auto st = s.snap();
    auto offer = my_offer(st ? &*st : nullptr);
    if (!offer) return {false, "not_my_turn"};
    if (action == "double" && !jx::flag(offer->off, "dbl")) return {false, "cannot_double"};
    if (action == "split" && !jx::flag(offer->off, "spl")) return {false, "cannot_split"};
    const bool one = jx::flag(*st, "one");
    // The hand, the number of our hands and the offer id are taken before the press, because the
    // change is judged against them.
    const HandNow h0 = hand_in(*st, offer->seat, offer->hand);
    const std::size_t M0 = my_hands(&*st).size();
    const std::string offer_id = jx::text(offer->off, "id");
    auto r = s.click("decision", action, 0.15);
    if (dry()) {
      const std::string dealer = blackjack::join_texts(text_list(jx::get(*st, "dealer")), ",");
      const char* dbl = jx::flag(offer->off, "dbl") ? "True" : "False";
      const char* spl = jx::flag(offer->off, "spl") ? "True" : "False";
      if (one) {
        // Recording the decision lets apply_dry hold the hand at the right cards in the following
        // snapshots. Only a ONE table needs it; at a seated table the borrowed player goes on
        // deciding.
        dry_decided(action, h0.codes);
        _clog(
            format("DRY 결정 %s · ONE %s · 손 %s(%s) · 딜러 %s · 제안 더블 "
                   "%s 스플릿 %s · 단추 %s",
                   action.c_str(), offer->hand.c_str(), blackjack::join_texts(h0.codes, ",").c_str(), h0.score.c_str(),
                   dealer.c_str(), dbl, spl, list_text(text_list(jx::get(*st, "dbtns"))).c_str()));
      } else {
        std::vector<std::string> prev;
        if (const json* seats = jx::get(*st, "seats"); seats && seats->is_array())
          for (const auto& x : *seats)
            if (jx::text(x, "id") == offer->seat)
              if (const json* hs = jx::get(x, "h"); hs && hs->is_array())
                for (const auto& h : *hs)
                  if (jx::text(h, "h") == offer->hand) prev = text_list(jx::get(h, "prev"));
        _clog(format(
            "DRY 결정 %s · 자리 %s %s · 손 %s(%s) · 딜러 %s · 제안 "
            "더블 %s 스플릿 %s · 그 사람이 지금까지 한 것 %s",
            action.c_str(), offer->seat.c_str(), offer->hand.c_str(), blackjack::join_texts(h0.codes, ",").c_str(),
            h0.score.c_str(), dealer.c_str(), dbl, spl, list_text(prev).c_str()));
      }
      return {true, "dry"};
    }
    if (!r.ok) {
      _clog(format("결정 %s 못 누름 (%s) · 버튼 %s", action.c_str(), r.reason.c_str(),
                   list_text(text_list(jx::get(*st, "dbtns"))).c_str()));
      return {false, r.reason};
    }
    auto changed = [&](const BJTableState& x) {
      const HandNow h = hand_in(x, offer->seat, offer->hand);
      // A ONE table shows a decision in several ways: the selection is set, the panel closes, a
      // card arrives, a result appears or the dealer begins. Any one of them is enough.
      if (one) {
        const std::string ph = phase(x);
        return jx::flag(x, "dsel") || h.dec || !jx::flag(x, "panel") || h.res || h.cards > h0.cards ||
               ph == "DealerDealing" || ph == "Result";
      }
      // At a seated table a hand that has gone or is settled counts as changed, and so does a new
      // decision, another card, an extra hand after a split, or an offer that is withdrawn or has
      // a new id.
      if (!h.found || h.res) return true;
      if (h.prev > h0.prev || h.cards > h0.cards) return true;
      if (action == "split" && my_hands(&x).size() > M0) return true;
      return !h.off || jx::text(*h.off, "id") != offer_id;
    };
    // ONE tables wait a fixed 3 s and ignore `timeout`. "no_change" means that the press went out
    // but no effect was seen, so the decision may still have been taken.
    auto [last, met] = wait_for(s, changed, one ? 3.0 : timeout);
    const HandNow h1 = last ? hand_in(*last, offer->seat, offer->hand) : HandNow{};
    _clog(format("결정 %s (자리 %s %s) → %s · 카드 %zu→%zu", action.c_str(), offer->seat.c_str(), offer->hand.c_str(),
                 met ? "반영" : "변화 없음", h0.cards, h1.cards));
    return met ? ActionResult{true, ""} : ActionResult{false, "no_change"};
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

ActionResult answer_insurance(bool take) {
  const char* word = take ? "받음" : "거절";
  if (dry()) _clog(format("DRY 보험 %s", word));
  if (!armed() && !dry()) return {false, "not_armed"};
  try {
    _Sess s;
    // The result tells only whether the button was pressed; no later snapshot confirms the answer.
    // In DRY mode it is false with the reason "dry".
    auto r = s.click("insurance", take ? "yes" : "no", 0.2);
    _clog(format("보험 %s → %s %s", word, r.ok ? "눌림" : "못 누름", r.reason.c_str()));
    return r;
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

bool dismiss_popup(bool force) {
  // `force` lets a popup be closed while ARMED is off, and it is passed on because click tests
  // ARMED again. DRY still prevents the press, and the answer is then false.
  if (!armed() && !force) return false;
  try {
    _Sess s;
    auto r = s.click("popup_close", "", 0.3, force);
    _clog(format("안내 팝업 닫기 %s %s", r.ok ? "눌림" : "못 누름", r.reason.c_str()));
    return r.ok;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace brisquel::pp_bj_room
