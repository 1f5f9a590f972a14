/*
 * Drives a blackjack table in a browser tab: it finds the tab, reads the screen as a JSON
 * snapshot, derives phase, time and cards from it, and presses chips, seats and decisions with
 * mouse events. Pressing needs the armed switch, except for a forced resume. Bets, seating and
 * decisions are confirmed by polling new snapshots, because a sent click proves nothing. Bets,
 * doubles and splits share BET_LOCK, while tab ids, the currency mark and the last mismatch are
 * guarded by m_. A table must be on screen first, usually through open_dedicated and then
 * goto_table.
 */
#include "blackjack/bj_room.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "browser/chrome.h"
#include "browser/frame_context.h"
#include "browser/own_tabs.h"
#include "browser/shown.h"
#include "browser/tabs.h"
#include "browser/wallet.h"
#include "core/best_effort.h"
#include "core/call_budget.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "core/web_address.h"

namespace brisquel::blackjack {

namespace jx = core::jsonx;
using chrome::CDPError;

namespace {

constexpr const char* LIB = "bj/lib.js";

// The format must take exactly one double. Output beyond 63 bytes is cut, not written past the
// buffer.
std::string room_fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// An amount as the driver writes it in messages: "30" or "2.5".
std::string amt(double v) {
  if (auto w = core::whole_of(v)) return std::to_string(*w);
  return core::float_repr(core::round2(v));
}

std::string cut(std::string_view s, std::size_t n) { return core::utf8_cut(s, n); }

// Missing, null, empty and unconvertible values all come back as no value, so callers have one
// case to test.
std::optional<std::string> opt_text(const json& st, const char* key) {
  const json* v = jx::get(st, key);
  if (!v || v->is_null()) return std::nullopt;
  auto t = jx::as_text(*v);
  if (!t || t->empty()) return std::nullopt;
  return t;
}

std::vector<std::string> card_list(const json* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& c : *v) {
    if (!c.is_string()) continue;
    std::string s = c.get<std::string>();
    // Face-down cards and placeholders are dropped, so sizes count visible cards. A dealer showing
    // "9" and "**" has size 1, which phase() depends on.
    if (s.empty() || s == "**" || s.find("back-of-card") != std::string::npos) continue;
    out.push_back(std::move(s));
  }
  return out;
}

std::string upper_ascii(std::string s) {
  // Bytes outside a to z stay untouched, so Korean text in UTF-8 survives.
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

}  // namespace

// ---------------------------------------------------------------- pure reads

bool is_bj_url(const std::string& url) {
  return core::on_host(url, config::evo_host()) && has(url, "/frontend/") && has(url, "category=blackjack");
}

std::optional<std::string> currency_mark_of(const std::string& balance_text) {
  std::u32string rest;
  for (char32_t c : core::utf8_decode(balance_text)) {
    if ((c >= '0' && c <= '9') || c == '.' || c == ',' || core::is_space(c)) continue;
    // Invisible direction marks around an amount would otherwise end up in the currency mark.
    if ((c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F) continue;
    rest += c;
  }
  std::string t = core::trim(core::utf8_encode(rest));
  // "₩12,500" leaves "₩". What remains may have five characters at most; longer text is taken for
  // words and refused.
  if (t.empty() || core::utf8_length(t) > 5) return std::nullopt;
  return t;
}

// Takes the largest chips first and works in whole cents to avoid floating-point drift. An amount
// of 37.5 with chips 25, 5 and 1 gives 25, 5, 5, 1, 1 and a rest of 0.5, if MAX_CHIPS allows five.
// Duplicate, non-positive and non-finite chip values are left out. A non-finite amount gives an
// empty plan with rest 0, so callers must test the plan as well as the rest.
std::pair<std::vector<double>, double> chip_plan(double amount, const std::vector<double>& chip_values) {
  std::set<long long, std::greater<>> cents;
  for (double v : chip_values)
    if (std::isfinite(v) && v > 0) {
      long long c = std::llround(v * 100);
      if (c > 0) cents.insert(c);
    }
  long long left = std::isfinite(amount) ? std::llround(amount * 100) : 0;
  std::vector<double> plan;
  for (long long c : cents) {
    while (left >= c && static_cast<int>(plan.size()) < MAX_CHIPS) {
      plan.push_back(static_cast<double>(c) / 100.0);
      left -= c;
    }
  }
  return {plan, static_cast<double>(left) / 100.0};
}

void BetLock::lock() { m_.lock(); }
bool BetLock::try_lock_for(double seconds) {
  // A negative wait is raised to 0, which makes it a single immediate try.
  return m_.try_lock_for(std::chrono::duration<double>(std::max(0.0, seconds)));
}
void BetLock::unlock() { m_.unlock(); }

// ---------------------------------------------------------------- session

namespace {
DevToolsTarget resolve_target(BjRoom& room, const std::optional<DevToolsTarget>& target) {
  if (target) return *target;
  auto t = room.game_target();
  // Throwing here means that a constructed session has a target to talk to.
  if (!t) throw CDPError("블랙잭 탭이 없습니다");
  return *t;
}
}  // namespace

Sess::Sess(BjRoom& room, const std::optional<DevToolsTarget>& target)
    : room_(&room), page_(std::optional<DevToolsTarget>(resolve_target(room, target))) {}

// Scripts may answer with JSON as text, which is parsed here. Text that starts like JSON but does
// not parse becomes null, so a caller's is_object() check fails cleanly; other values pass through
// unchanged.
json Sess::js(const std::string& expr, double timeout) {
  json v = page_.eval(expr, timeout);
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (!s.empty() && (s.front() == '[' || s.front() == '{')) {
      json p = core::jsonx::parse(s);
      return p.is_discarded() ? json(nullptr) : p;
    }
  }
  return v;
}

std::optional<BJTableState> Sess::snap() {
  try {
    json v = js(chrome::script_call("bj/snap.js", nullptr, LIB));
    if (!v.is_object()) return std::nullopt;
    // A readable balance in a snapshot refreshes the currency mark, so it needs no read of its
    // own.
    if (auto t = opt_text(v, "bal_txt")) room_->remember_currency(*t);
    return v;
  } catch (const std::exception&) {
    return std::nullopt;  // a failed read is no snapshot
  }
}

// ---------------------------------------------------------------- driver

BjRoom::BjRoom(Options o) : clock_(std::move(o.clock)), rng_(std::move(o.random)) {
  // Both fallbacks are process-wide objects not owned here, hence the deleters that do nothing.
  if (!clock_) clock_ = std::shared_ptr<core::Clock>(&core::clock(), [](core::Clock*) {});
  if (!rng_) rng_ = std::shared_ptr<core::Random>(&core::random(), [](core::Random*) {});
}

void BjRoom::nap(double seconds) { clock_->sleep_for(core::Seconds(seconds)); }

// The pause varies around the given value: 0.04 becomes 0.022 to 0.058 seconds, and it does not
// drop below 5 ms.
void BjRoom::jitter_sleep(double seconds) { nap(std::max(0.005, seconds * rng_->uniform(0.55, 1.45))); }

void BjRoom::_clog(const std::string& text) { bj_clog("[BJ]", text); }

void BjRoom::remember_currency(const std::string& balance_text) {
  auto mark = currency_mark_of(balance_text);
  // An unreadable mark leaves the previous one in place.
  if (!mark) return;
  std::lock_guard g(m_);
  cur_ = *mark;
}

std::string BjRoom::currency() {
  std::lock_guard g(m_);
  return cur_;
}

void BjRoom::set_active(const std::optional<std::string>& target_id) {
  std::lock_guard g(m_);
  // An empty id counts as none and clears the active tab.
  active_ = target_id && !target_id->empty() ? target_id : std::nullopt;
}

void BjRoom::pin_tab(const std::optional<std::string>& target_id) {
  std::lock_guard g(m_);
  repin(pinned_, target_id);
}

std::optional<std::string> BjRoom::remembered_table() const {
  std::lock_guard g(m_);
  return table_id_;
}

void BjRoom::remember_table(const std::string& id, const std::string& kind) {
  std::lock_guard g(m_);
  table_id_ = id;
  kind_ = kind;
}

std::optional<DevToolsTarget> BjRoom::game_target() {
  auto pages = chrome::targets();
  std::optional<std::string> active, tab, pinned;
  double opened = 0;
  {
    std::lock_guard g(m_);
    // The ids are copied so that the search below runs without holding the lock.
    pinned = pinned_;
    active = active_;
    tab = tab_id_;
    opened = opened_at_;
  }
  // Looks an id up among the open pages. Unless any address is allowed, the page must also be one
  // of the program's own tabs and not a stake page.
  auto by_id = [&](const std::optional<std::string>& id, bool any_address) -> std::optional<DevToolsTarget> {
    if (!id) return std::nullopt;
    for (const auto& t : pages)
      if (t.id == *id && (any_address || (!chrome::is_stake_page(t) && chrome::is_own_tab(t.id)))) return t;
    return std::nullopt;
  };
  // A stake stands there: that page or none, never another of its table.
  if (pinned) return by_id(pinned, true);
  if (auto t = by_id(active, false)) return t;
  if (auto t = by_id(tab, false)) return t;
  // A table page is taken up only among the tabs the program opened (an
  // earlier start's), and only while it has none in hand: once its tab is
  // closed it opens its own again, and the user's tabs are never taken.
  if (!tab)
    if (auto t = chrome::first_own(pages, {[](const DevToolsTarget& p) { return is_bj_url(p.url); }})) {
      std::lock_guard g(m_);
      tab_id_ = t->id;
      return t;
    }
  // A tab opened less than 60 seconds ago is accepted at whatever address it shows, because it may
  // still be on its way to the table. After that it has to pass the strict test above.
  if (tab && clock_->now() - opened < 60) return by_id(tab, true);
  return std::nullopt;
}

std::optional<json> BjRoom::game_tab() {
  auto t = game_target();
  if (!t) return std::nullopt;
  return json{{"id", t->id}, {"url", t->url}, {"type", t->type}};
}

// Running this twice changes nothing: a final phase maps to itself, and a numeric "left" is
// returned as it stands.
BJTableState BjRoom::finish(BJTableState st) {
  st["phase"] = phase(st);
  auto left = time_left(st);
  st["left"] = left ? json(*left) : json(nullptr);
  return st;
}

std::optional<BJTableState> BjRoom::state() { return state_on(std::nullopt); }

std::optional<BJTableState> BjRoom::state_on(const std::optional<DevToolsTarget>& target) {
  return on_tab(
      target,
      [&](Sess& s) -> std::optional<BJTableState> {
        auto st = s.snap();
        if (!st) return std::nullopt;
        return finish(std::move(*st));
      },
      [](const std::string&) -> std::optional<BJTableState> { return std::nullopt; });  // no tab: no snapshot
}

// The first matching sign decides, so the order matters. A dead or paused page outranks what the
// table still displays. Seat tables then use the phase name they carry; without one they fall
// through to the display rules that serve the other kind.
std::string BjRoom::phase(const BJTableState& st) {
  if (!st.is_object() || !jx::is_true(st, "ok")) return "Unknown";
  if (jx::is_true(st, "dead")) return "Dead";
  if (jx::is_true(st, "inactive") || jx::is_true(st, "paused")) return "Paused";
  if (jx::text(st, "kind") == "seat") {
    // The store's phase name; a snapshot that already went through finish()
    // carries the final name, which maps to itself.
    if (auto p = opt_text(st, "phase")) return *p == "GameResult" ? "Result" : *p;
  }
  if (jx::is_true(st, "shuffle")) return "Shuffling";
  if (opt_text(st, "res")) return "Result";
  const std::string status = upper_ascii(jx::text(st, "status"));
  if (has(status, "MAKE YOUR DECISION")) return "InitialDecision";
  // "베팅" alone means open, but together with "마감" it means closed, so "베팅 마감" falls to the next
  // line.
  if (has(status, "PLACE YOUR BETS") || (has(status, "베팅") && !has(status, "마감"))) return "BetsOpen";
  if (has(status, "BETS CLOSED") || has(status, "NO MORE BETS") || has(status, "마감")) return "BetsClosed";
  // Without a telling status the visible cards decide. Two dealer cards mean the dealer is
  // drawing. A hand of K and 6 against 9 and a hidden card is the player's decision, because the
  // hidden card is not counted. Fewer cards mean dealing is under way, and none at all means the
  // table is between games.
  const auto dealer = card_list(jx::get(st, "dealer"));
  if (dealer.size() >= 2) return "DealerDealing";
  const auto h1 = card_list(jx::get(st, "h1"));
  if (h1.size() >= 2 && dealer.size() == 1) return "InitialDecision";
  if (!h1.empty() || !dealer.empty()) return "InitialDealing";
  return "BetweenGames";
}

std::optional<double> BjRoom::time_left(const BJTableState& st) {
  if (!st.is_object()) return std::nullopt;
  if (const json* l = jx::get(st, "left"); l && !l->is_null()) {
    if (l->is_number()) return l->get<double>();
    return std::nullopt;
  }
  std::string timer = jx::text(st, "timer");
  // Digits only: "12" is 12 seconds, while "0:12" or an empty timer gives no value. The betting
  // code treats an unknown time as no reason to refuse.
  if (timer.empty() || !std::all_of(timer.begin(), timer.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return core::parse_number(timer);
}

bool BjRoom::in_room(const BJTableState* st) {
  std::optional<BJTableState> fresh;
  // Without a snapshot from the caller a fresh one is read, and a failed read counts as not being
  // in a room.
  if (!st) {
    fresh = state();
    if (!fresh) return false;
    st = &*fresh;
  }
  return jx::is_true(*st, "ok") && opt_text(*st, "kind").has_value();
}

std::vector<PlayerHand> BjRoom::my_hands(const BJTableState& st) {
  std::vector<PlayerHand> out;
  if (!st.is_object()) return out;
  if (jx::text(st, "kind") == "inf") {
    auto res = opt_text(st, "res");
    // The first hand is listed even without cards, the second only once it has some. The count
    // therefore goes from 1 to 2 on a split, which decide_in watches for.
    out.push_back({card_list(jx::get(st, "h1")), jx::text(st, "s1"), res});
    auto h2 = card_list(jx::get(st, "h2"));
    if (!h2.empty()) out.push_back({std::move(h2), jx::text(st, "s2"), res});
    return out;
  }
  const json* seats = jx::get(st, "seats");
  if (!seats || !seats->is_array()) return out;
  for (const auto& s : *seats) {
    if (!jx::flag(s, "mine")) continue;
    if (const json* hs = jx::get(s, "h"); hs && hs->is_array())
      for (const auto& h : *hs) {
        auto c = card_list(jx::get(h, "c"));
        if (!c.empty()) out.push_back({std::move(c), jx::text(h, "sc"), opt_text(h, "res")});
      }
    // Stops at the first seat marked as ours; hands at a further one are not collected.
    break;
  }
  return out;
}

std::vector<CardSlot> BjRoom::all_cards(const BJTableState& st) {
  std::vector<CardSlot> out;
  if (!st.is_object()) return out;
  out.push_back({"dealer", card_list(jx::get(st, "dealer"))});
  if (jx::text(st, "kind") == "inf") {
    out.push_back({"h1", card_list(jx::get(st, "h1"))});
    auto h2 = card_list(jx::get(st, "h2"));
    if (!h2.empty()) out.push_back({"h2", std::move(h2)});
    return out;
  }
  const json* seats = jx::get(st, "seats");
  if (!seats || !seats->is_array()) return out;
  for (const auto& s : *seats) {
    const json* hs = jx::get(s, "h");
    if (!hs || !hs->is_array()) continue;
    const std::string id = jx::as_text(s.value("id", json())).value_or("");
    for (std::size_t i = 0; i < hs->size(); ++i) {
      auto c = card_list(jx::get((*hs)[i], "c"));
      // The index is the hand's place in the seat's list, so an empty hand is skipped without
      // renumbering the next: the second hand of seat 3 is "seat3.1" either way.
      if (!c.empty()) out.push_back({"seat" + id + "." + std::to_string(i), std::move(c)});
    }
  }
  return out;
}

std::optional<std::string> BjRoom::round_id(const BJTableState& st) {
  if (!st.is_object()) return std::nullopt;
  // The first identifier present wins, so gid goes before gno and gt.
  for (const char* k : {"gid", "gno", "gt"})
    if (auto t = opt_text(st, k)) return t;
  return std::nullopt;
}

// Polls until the condition holds. On a timeout the last readable snapshot is still returned, with
// false, so that callers can report what they saw; it is empty only if no read succeeded.
std::pair<std::optional<BJTableState>, bool> BjRoom::_wait(Sess& s,
                                                           const std::function<bool(const BJTableState&)>& cond,
                                                           double limit, double step) {
  std::optional<BJTableState> last;
  const double end = clock_->now() + limit;
  while (true) {
    if (auto st = s.snap()) {
      last = finish(std::move(*st));
      if (cond(*last)) return {last, true};
    }
    // The deadline is tested after the read, so even a limit of 0 looks at the table once.
    if (clock_->now() >= end) return {last, false};
    nap(step);
  }
}

// ---------------------------------------------------------------- clicks

bool BjRoom::mouse_click(Sess& s, int x, int y, std::string& err) {
  try {
    auto& p = s.page();
    // The pointer is moved to the spot before the press. "buttons" is the set of buttons held: 1
    // during the press, 0 before and after it.
    p.send("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"buttons", 0}});
    jitter_sleep(0.04);
    p.send("Input.dispatchMouseEvent",
           {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}, {"buttons", 1}});
    jitter_sleep(0.07);
    p.send("Input.dispatchMouseEvent",
           {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}, {"buttons", 0}});
    return true;
  } catch (const std::exception& e) {
    err = "cdp:" + cut(e.what(), 60);
    return false;
  }
}

ActionResult BjRoom::click(Sess& s, const std::string& kind, const json& key, double settle, bool force) {
  // The last gate before any press, whatever the caller checked. Only the resume button may be
  // forced through it.
  if (!armed() && !(kind == "play" && force)) return {false, "not_armed"};
  chrome::keep_shown(s.page().target());  // a press behind the user's tab is answered at once
  json bb = json::array();
  for (const char* r : BB_ROLES) bb.push_back(r);
  const std::string expr = chrome::script_call("bj/locate.js", {{"kind", kind}, {"key", key}, {"bb", bb}}, LIB);
  auto locate = [&]() -> json {
    try {
      json r = s.js(expr);
      if (!r.is_object()) return {{"ok", false}, {"why", "bad_reply"}};
      return r;
    } catch (const std::exception& e) {
      return {{"ok", false}, {"why", "cdp:" + cut(e.what(), 60)}};
    }
  };
  // These reasons can clear by themselves, so the search goes on after a pause. Any other reason
  // ends the click at once.
  auto passing = [](const std::string& why) {
    return core::starts_with(why, "hit_other") || why == "offscreen" || why == "moving";
  };
  std::string last;
  std::optional<json> point;
  // Up to six tries to find the element at rest. It is located twice, 0.12 seconds apart, and both
  // axes must agree within 1 pixel: x going from 300 to 301 passes, 300 to 304 counts as moving.
  for (int round = 0; round < 6 && !point; ++round) {
    json a = locate();
    if (!jx::is_true(a, "ok")) {
      last = jx::text(a, "why", "?");
      if (!passing(last)) return {false, last};
      nap(0.25);
      continue;
    }
    // An element that is already active, such as a selected chip, needs no press and counts as
    // success.
    if (jx::is_true(a, "active")) return {true, "already_active"};
    nap(0.12);
    json b = locate();
    if (!jx::is_true(b, "ok")) {
      last = jx::text(b, "why", "?");
      if (!passing(last)) return {false, last};
      nap(0.25);
      continue;
    }
    // The two defaults lie far apart on purpose, so a reply without coordinates cannot look like
    // an element at rest.
    if (std::abs(jx::num(a, "x", -1e9) - jx::num(b, "x", 1e9)) <= 1 &&
        std::abs(jx::num(a, "y", -1e9) - jx::num(b, "y", 1e9)) <= 1) {
      if (!jx::has(b, "pick") && jx::has(a, "pick")) b["pick"] = a["pick"];
      point = b;
    } else {
      last = "moving";
    }
  }
  if (!point) return {false, last.empty() ? "moving" : last};
  const int x = static_cast<int>(jx::num(*point, "x", 0)), y = static_cast<int>(jx::num(*point, "y", 0));
  std::string err;
  if (!mouse_click(s, x, y, err)) return {false, err};
  jitter_sleep(settle);
  std::string line = "클릭 " + kind + " " + (key.is_null() ? std::string() : (key.is_string() ? key.get<std::string>() : key.dump())) +
                     " (" + std::to_string(x) + "," + std::to_string(y) + ")";
  if (auto pick = opt_text(*point, "pick")) line += " [" + *pick + "]";
  _clog(line);
  // Success means that the mouse events were sent. Whether the table accepted them is for the
  // caller to check in a later snapshot.
  return {true, ""};
}

// ---------------------------------------------------------------- betting

PlaceBetResult BjRoom::place_bet(double amount, const std::optional<std::string>& seat, bool behind,
                                 std::optional<double> bal_ref) {
  return place_bet_on(amount, seat, behind, bal_ref, std::nullopt);
}

PlaceBetResult BjRoom::place_bet_on(double amount, const std::optional<std::string>& seat, bool behind,
                                    std::optional<double> bal_ref, const std::optional<DevToolsTarget>& target) {
  if (!armed()) return {false, 0, "ARMED 가 꺼져 있습니다 (bj_room.ARMED + data\\bj_armed.on)", {"not_armed"}};
  if (!std::isfinite(amount)) return {false, 0, "금액이 숫자가 아닙니다", {"bad_amount"}};
  if (amount <= 0) return {false, 0, "금액이 0 입니다", {"zero_amount"}};
  return on_tab(
      target,
      [&](Sess& s) {
        // Choosing a chip and pressing the spot belong together. Another thread's press in between
        // would put down the wrong chip and confuse the balance checks.
        std::lock_guard g(BET_LOCK);
        return _place_in(s, amount, seat, behind, bal_ref);
      },
      [](const std::string& why) { return PlaceBetResult{false, 0, why, {}}; });
}

// Validates everything on one snapshot before the first press, then places the planned chips one
// by one and confirms each before the next. A break in the loop keeps what has landed so far, so
// the result can be a partial bet.
PlaceBetResult BjRoom::_place_in(Sess& s, double amount, const std::optional<std::string>& seat, bool behind,
                                 std::optional<double> bal_ref) {
  auto first = s.snap();
  if (!first || !in_room(&*first)) return {false, 0, "블랙잭 화면이 아닙니다", {"not_at_table"}};
  BJTableState st = finish(std::move(*first));
  const std::string ph = phase(st);
  if (ph != "BetsOpen") return {false, 0, "배팅 시간이 아닙니다 (" + ph + ")", {"not_bet_time", {{"phase", ph}}}};
  if (auto left = time_left(st); left && *left < MIN_LEFT)
    return {false, 0, room_fmt("남은 시간 %.1f초", *left), {"time_short", {{"secs", room_fmt("%.1f", *left)}}}};
  std::vector<double> values;
  // Disabled chips are left out, so the plan holds only chips that could be pressed in this
  // snapshot.
  if (const json* chips = jx::get(st, "chips"); chips && chips->is_array())
    for (const auto& c : *chips)
      if (!jx::flag(c, "dis"))
        if (auto v = core::_num(jx::get(c, "v"))) values.push_back(*v);
  if (values.empty()) return {false, 0, "누를 수 있는 칩이 없습니다", {"no_chips"}};
  auto [plan, rest] = chip_plan(amount, values);
  // An amount that the chips cannot make exactly is refused, not rounded down: 7 with only 5-chips
  // leaves 2 and places nothing. Reaching MAX_CHIPS with something left ends the same way.
  if (plan.empty() || rest > 0.004) {
    std::vector<double> shown(values);
    std::sort(shown.begin(), shown.end(), std::greater<>());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    std::string list = "[";
    for (std::size_t i = 0; i < shown.size(); ++i) list += (i ? ", " : "") + amt(shown[i]);
    return {false, 0, "칩(" + list + "])으로 " + amt(amount) + " 를 만들 수 없습니다",
            {"chip_unmakeable", {{"chips", list.substr(1)}, {"amount", amount}}}};
  }
  const std::optional<double> bal0 = core::_num(jx::get(st, "bal"));
  const double total0 = core::_num(jx::get(st, "total")).value_or(0.0);
  // Detects a bet that already stands. With 100 at the opening of the window and a bet of 10, a
  // balance of 90 now means the money is gone, so the bet is reported as carried without a press.
  // At 95 it goes on.
  if (bal_ref && bal0 && *bal0 <= *bal_ref - amount + 0.005) {
    _clog("── 창 열림 잔액 " + amt(*bal_ref) + " → 지금 " + amt(*bal0) + ": " + amt(amount) + " 이미 걸려 있음");
    return {true, amount, BET_CARRIED, {"already_placed"}};
  }
  if (bal0 && amount > *bal0 + 0.001)
    return {false, 0, room_fmt("잔액 부족 (%.2f < ", *bal0) + amt(amount) + ")", {"low_balance", {{"bal", *bal0}, {"amount", amount}}}};
  const bool seat_table = jx::text(st, "kind") == "seat";
  if (seat_table && (!seat || seat->empty())) return {false, 0, "7자리 방인데 자리가 없습니다 (앱 종류 불일치?)", {"seat_missing"}};
  // Seat "3" is pressed as "3", a bet behind it as "bb3", and a table of the other kind has the
  // single spot "main".
  const std::string spot = seat_table ? (behind ? "bb" + *seat : *seat) : "main";
  if (total0 > 0.004) _clog("── 창 열림 잔액 " + (bal0 ? amt(*bal0) : "?") + ", 총배팅 " + amt(total0) + " 이 이미 보임 (지난 판 잔여?)");
  std::string plan_text;
  for (double c : plan) plan_text += (plan_text.empty() ? "" : "+") + amt(c);
  _clog("── 배팅 " + amt(amount) + " 시작: 칸 " + spot + ", 잔액 " + (bal0 ? amt(*bal0) : "?") + ", 총배팅 " +
        amt(total0) + ", 칩 " + plan_text);
  const double started = clock_->now();
  double placed = 0, running = 0;
  std::string message;
  core::Reason rc{"done"};
  for (double chip : plan) {
    // The window may close between two chips, so phase and time are read anew before each of them.
    auto now_st = s.snap();
    if (!now_st || phase(finish(*now_st)) != "BetsOpen") {
      message = "배팅 시간이 끝나 " + amt(placed) + " 만 들어갔습니다";
      rc = {"time_over", {{"placed", placed}}};
      break;
    }
    BJTableState cur = finish(std::move(*now_st));
    if (auto left = time_left(cur); left && *left < MIN_LEFT) {
      message = "시간 부족 — " + amt(placed) + " 만 들어갔습니다";
      rc = {"time_short_placed", {{"placed", placed}}};
      break;
    }
    // If the total cannot be read, the value from the previous chip stays in use.
    if (auto t = core::_num(jx::get(cur, "total"))) running = *t;
    // Tells from the balance whether this chip has been paid. Starting at 100 with 25 placed, a
    // chip of 5 counts as gone once the balance is at or below 70.005; the half cent absorbs
    // rounding.
    auto gone = [&](const BJTableState& x) {
      auto b = core::_num(jx::get(x, "bal"));
      return bal0 && b && *b <= *bal0 - (placed + chip) + 0.005;
    };
    // The balance already shows this chip as paid, so it is counted and not pressed; another press
    // would stake it twice.
    if (gone(cur)) {
      placed = core::round2(placed + chip);
      _clog("잔액이 이미 칩 " + amt(chip) + " 만큼 줄어 있음 — 누르지 않고 센다");
      continue;
    }
    // The chip must be selected before the spot is pressed, since the spot takes whichever chip is
    // active.
    auto c = click(s, "chip", chip, 0.08);
    if (!c.ok) {
      message = "칩 " + amt(chip) + " 을 못 누름 (" + c.reason + ")";
      rc = {"chip_click_fail", {{"chip", chip}, {"why", c.reason}}};
      break;
    }
    auto p = click(s, "spot", spot, 0.05);
    if (!p.ok) {
      message = "칸을 안 눌렀습니다 (" + p.reason + ")";
      rc = {"spot_click_fail", {{"why", p.reason}}};
      break;
    }
    const double want = running + chip;
    // Either display is enough, as the total and the balance need not update together.
    auto landed = [&](const BJTableState& x) {
      auto t = core::_num(jx::get(x, "total"));
      return (t && *t >= want - 0.005) || gone(x);
    };
    auto [seen, met] = _wait(s, landed, CHIP_WAIT);
    std::optional<double> total = seen ? core::_num(jx::get(*seen, "total")) : std::nullopt;
    if (!met) {
      _clog("눌렀는데 2.5초 동안 총배팅·잔액 변화 없음 (총배팅 " + amt(running) + " → " + (total ? amt(*total) : "?") + ")");
      // An unconfirmed chip gets more waiting, not a second press, because the first may still
      // arrive and both would count.
      auto [late, late_met] = wait_late_chip([&](const TableCond& c, double limit) { return _wait(s, c, limit); },
                                             landed, [&](const BJTableState& x) { return phase(x) == "BetsOpen"; });
      if (late) seen = late;
      met = late_met;
      total = seen ? core::_num(jx::get(*seen, "total")) : std::nullopt;
      _clog(std::string(met ? "늦게 들어감" : "끝내 안 보임 — 이 창에서 더 안 누름") + " (총배팅 " +
            (total ? amt(*total) : "?") + ", " + (seen ? phase(*seen) : std::string("?")) + ")");
    }
    if (!met) {
      // The chip is left out of the placed amount although it was pressed. The reason tells the
      // caller that it may still land.
      message = "칸에 칩이 안 보입니다 (확인 필요)";
      rc = {"chip_unseen"};
      break;
    }
    // More on the table than this chip. A total display that lags behind and
    // catches up in one jump is no overshoot when the balance shows only this
    // chip gone.
    std::optional<double> bal_now = seen ? core::_num(jx::get(*seen, "bal")) : std::nullopt;
    // With 100 at the start and a first chip of 5, a total jumping from 0 to 10 is accepted while
    // the balance still shows 95. At 90 more money has gone than this chip, so the last press is
    // undone.
    const bool balance_agrees = bal0 && bal_now && *bal_now >= *bal0 - (placed + chip) - 0.005;
    if (total && *total > want + 0.005 && !balance_agrees) {
      _clog("총배팅 " + amt(running) + " → " + amt(*total) + " (칩보다 많이) → undo");
      click(s, "undo", nullptr, 0.2);
      message = "엉뚱한 금액이 걸려 물렸습니다";
      rc = {"stray_amount_undone"};
      break;
    }
    // The next chip builds on the displayed total where there is one, so an amount already shown
    // before this bet does not disturb the comparison.
    running = total ? *total : want;
    placed = core::round2(placed + chip);
    _clog("칩 " + amt(chip) + " 들어감: 총배팅 " + amt(running) + ", 잔액 " + (bal_now ? amt(*bal_now) : "?") + ", " +
          room_fmt("%.1f초", clock_->now() - started));
  }
  if (message.empty()) message = BET_DONE;
  _clog("── 끝: 목표 " + amt(amount) + ", 걸림 " + amt(placed) + " (" + message + ")");
  // True only if the full amount stands to within half a cent. A partial bet returns false with a
  // placed amount above 0, so callers must look at that amount too.
  return {std::abs(placed - amount) <= 0.005, placed, message, rc};
}

// ---------------------------------------------------------------- decisions, insurance, resume, seats

namespace {
// An action that could not reach its tab, or lost it midway.
ActionResult refusal(const std::string& why) { return {false, why}; }
// Sums over all our hands, so a card dealt to either half of a split shows up.
int card_count(BjRoom& r, const BJTableState& st) {
  int n = 0;
  for (const auto& h : r.my_hands(st)) n += static_cast<int>(h.cards.size());
  return n;
}
std::set<std::string> text_set_of(const json* v) {
  std::set<std::string> out;
  if (v && v->is_array())
    for (const auto& x : *v)
      if (x.is_string()) out.insert(x.get<std::string>());
  return out;
}
}  // namespace

ActionResult BjRoom::decide(const std::string& action, double timeout) { return decide_on(action, timeout, std::nullopt); }

ActionResult BjRoom::decide_on(const std::string& action, double timeout, const std::optional<DevToolsTarget>& target) {
  if (!armed()) return {false, "not_armed"};
  return on_tab(target, [&](Sess& s) { return decide_in(s, action, timeout); }, refusal);
}

// Remembers cards, hands and selections before the press and then waits for a snapshot that
// differs. The press alone is not taken as a decision made.
ActionResult BjRoom::decide_in(Sess& s, const std::string& action, double timeout) {
  // Doubling and splitting move money: they wait for the other thread's bet.
  std::unique_lock<BetLock> lock(BET_LOCK, std::defer_lock);
  // Hits and stands skip the lock, so a bet in progress does not hold them up. Once taken, it is
  // held until the outcome has been seen or the wait has ended.
  if (action == "double" || action == "split") lock.lock();
  auto b = s.snap();
  // A failed read gives an empty object, so the comparisons start from no cards and no hands.
  const BJTableState before = b ? finish(std::move(*b)) : json::object();
  const bool inf = jx::text(before, "kind") == "inf";
  const int cards0 = card_count(*this, before);
  const std::size_t hands0 = my_hands(before).size();
  const bool decided0 = jx::is_true(before, "decided");
  const auto dsel0 = text_set_of(jx::get(before, "dsel"));
  auto c = click(s, "decision", action, 0.15);
  if (!c.ok) {
    _clog("결정 " + action + " 못 누름: " + c.reason + " " + (jx::has(before, "dpanel") ? before["dpanel"].dump() : ""));
    return {false, c.reason};
  }
  const std::string low_action = core::lower_ascii(action);
  // Any one sign is enough: the decided flag has come on, a new selection has appeared, the
  // action's button is gone, a result is shown, or the phase has moved past the player's turn.
  auto registered = [&](const BJTableState& x) {
    if (jx::is_true(x, "decided") && !decided0) return true;
    for (const auto& r : text_set_of(jx::get(x, "dsel")))
      if (!dsel0.count(r)) return true;
    bool still = false;
    // Button names are compared by fragment and without case, so a longer label that contains the
    // action still counts as its button.
    for (const auto& r : text_set_of(jx::get(x, "btns")))
      if (has(core::lower_ascii(r), low_action)) still = true;
    if (!still) return true;
    if (opt_text(x, "res")) return true;
    const std::string ph = phase(x);
    return ph == "DealerDealing" || ph == "Result" || ph == "BetweenGames" || ph == "BetsOpen";
  };
  // The signs on the cards themselves: a hit or double adds a card, for instance 2 to 3, and a
  // split adds a hand, 1 to 2. Other actions have no such sign and fall back to registration.
  auto card = [&](const BJTableState& x) {
    const std::string ph = phase(x);
    if (action == "hit" || action == "double")
      return card_count(*this, x) > cards0 || opt_text(x, "res").has_value() || ph == "DealerDealing" || ph == "Result";
    if (action == "split") return my_hands(x).size() > hands0 || opt_text(x, "res").has_value();
    return registered(x);
  };
  // At an "inf" table the wait is 3 seconds whatever timeout was passed in.
  auto [seen, ok] = _wait(s, [&](const BJTableState& x) { return registered(x) || card(x); }, inf ? 3.0 : timeout);
  _clog("결정 " + action + " → " + (ok ? "반영" : "변화 없음") + " (" + (inf ? "등록" : "카드·등록") + ", 카드 " +
        std::to_string(cards0) + "→" + std::to_string(seen ? card_count(*this, *seen) : -1) + ", decided " +
        (seen && jx::is_true(*seen, "decided") ? "1" : "0") + ", dsel " +
        (seen && jx::has(*seen, "dsel") ? (*seen)["dsel"].dump() : "[]") + ")");
  // "no_change" means the press was sent but no effect was seen in time, which differs from a
  // press that could not be made.
  return ok ? ActionResult{true, ""} : ActionResult{false, "no_change"};
}

ActionResult BjRoom::answer_insurance(bool take) { return answer_insurance_on(take, std::nullopt); }

ActionResult BjRoom::answer_insurance_on(bool take, const std::optional<DevToolsTarget>& target) {
  if (!armed()) return {false, "not_armed"};
  return on_tab(
      target,
      [&](Sess& s) {
        // The result reports the press only; no later snapshot confirms the answer.
        auto r = click(s, "insurance", take ? "yes" : "no", 0.2);
        _clog(std::string("보험 ") + (take ? "받음" : "거절") + ": " + (r.ok ? "ok" : r.reason));
        return r;
      },
      refusal);
}

bool BjRoom::press_play(bool force) {
  // Force has to pass two gates, this one and the one in click(), so it is handed on below.
  if (!armed() && !force) return false;
  return on_tab(
             std::nullopt,
             [&](Sess& s) {
               auto r = click(s, "play", nullptr, 0.3, force);
               _clog("재개 버튼: " + std::string(r.ok ? "ok" : r.reason));
               return r;
             },
             refusal)
      .ok;
}

ActionResult BjRoom::sit(const std::string& seat, double) { return sit_on(seat, std::nullopt); }

ActionResult BjRoom::sit_on(const std::string& seat, const std::optional<DevToolsTarget>& target) {
  if (!armed()) return {false, "not_armed"};
  return on_tab(
      target,
      [&](Sess& s) -> ActionResult {
        auto b = s.snap();
        const BJTableState st = b ? *b : json::object();
        // Already having a seat counts as success without a press, even if it is not the seat
        // asked for.
        if (my_seat(st)) return {true, "already"};
        bool free = false;
        if (const json* f = jx::get(st, "free"); f && f->is_array())
          for (const auto& x : *f)
            if (jx::as_text(x).value_or("") == seat) free = true;
        // After a failed read the list of free seats is empty, so that case ends here too and
        // nothing is pressed.
        if (!free) return {false, "seat_taken"};
        auto c = click(s, "seat", seat, 0.3);
        if (!c.ok) return {false, c.reason};
        // Waits up to 6 seconds for the table to show a seat as ours.
        auto [seen, ok] = _wait(s, [&](const BJTableState& x) { return my_seat(x).has_value(); }, 6.0);
        _clog("자리 " + seat + " 앉기 → " + (ok ? "됨" : "안 됨"));
        return ok ? ActionResult{true, ""} : ActionResult{false, "not_seated"};
      },
      refusal);
}

// ---------------------------------------------------------------- navigation

std::optional<DevToolsTarget> BjRoom::stake_tab_now() {
  if (auto t = chrome::stake_tab()) return t;
  return chrome::settle_stake_tab(chrome::CASINO_TAB_WAIT);  // the user closed ours: a new one of our own
}

std::pair<std::optional<std::string>, std::string> BjRoom::fetch_launch_url(const std::optional<DevToolsTarget>& stake) {
  // Tested before a stake tab is looked for, so a barred lobby does not cause one to be opened.
  if (chrome::lobby_barred("blackjack")) return {std::nullopt, GAME_NOT_BLACKJACK};
  auto tab = stake ? stake : stake_tab_now();
  if (!tab) return {std::nullopt, "no_stake_tab"};
  return chrome::fetch_launch_url(LOBBY_SLUG, tab);
}

std::string BjRoom::launch_why() {
  std::lock_guard g(m_);
  return launch_why_;
}

bool BjRoom::open_dedicated(double timeout) {
  // A table page that is already open is reused; the path in its address shows that the game page
  // has been reached.
  if (auto t = game_target(); t && has(t->url, "/frontend/")) return true;
  auto stake = stake_tab_now();
  if (!stake) return false;
  auto [url, why] = fetch_launch_url(stake);
  {
    std::lock_guard g(m_);
    // Kept for launch_why(). A successful fetch clears the reason of an earlier failure.
    launch_why_ = url ? "" : why;
  }
  if (!url) {
    _clog("실행 주소 못 받음: " + why);
    return false;
  }
  {
    std::lock_guard g(m_);
    // Set before the tab exists, so the 60-second allowance in game_target() is already running
    // when the tab's id is stored.
    opened_at_ = clock_->now();
  }
  std::optional<std::string> id;
  try {
    id = chrome::open_url(*url);
  } catch (const std::exception& e) {
    _clog("전용 탭 못 열음: " + cut(e.what(), 60));
    return false;
  }
  if (!id) return false;
  {
    std::lock_guard g(m_);
    tab_id_ = id;
  }
  _clog("전용 탭 열음 (스테이크 탭은 그대로)");
  const double end = clock_->now() + timeout;
  // Waits for the new tab to reach the game page. The target cache is dropped on each round, or an
  // old address could be read again. After a timeout the tab's id stays stored, so a later call
  // can still find the page.
  while (clock_->now() < end && !core::budget_spent()) {
    chrome::forget_targets_cache();
    if (auto t = game_target(); t && has(t->url, "/frontend/")) return true;
    nap(1.0);
  }
  return false;
}

std::string BjRoom::table_hash(const std::string& table_id, const std::string& kind) {
  // The random launch id makes each hash new, so going to the same table again still changes the
  // address.
  return "#category=blackjack&game=" + std::string(kind == "inf" ? "scalableblackjack" : "blackjack") +
         "&table_id=" + table_id + "&lobby_launch_id=" + rng_->hex(32);
}

namespace {
bool set_hash(BjRoom& r, const DevToolsTarget& tab, const std::string& hash, double timeout, std::string& err) {
  // A tab that is held must stay where it is, so the move is refused before the page is touched.
  if (chrome::tab_held(tab.id)) {
    err = chrome::TAB_HELD;  // a move is a navigation too
    return false;
  }
  try {
    chrome::Page p(tab);
    // Dumping the hash as JSON gives a quoted and escaped string literal, so a quote in a table id
    // cannot end the script's string early.
    p.eval("(() => { location.hash = " + json(hash).dump() + "; return true; })()", timeout);
    p.close();
    return true;
  } catch (const std::exception& e) {
    err = e.what();
    (void)r;
    return false;
  }
}
}  // namespace

// Sets the address and polls until the screen shows the wanted kind. A kind that differs is judged
// with patience, because the old table can stay visible while the new one loads.
bool BjRoom::_goto_once(const std::string& table_id, const std::string& kind, double timeout) {
  auto tab = game_target();
  if (!tab) return false;
  // The table on screen before the move stays there until the next one has
  // loaded, which takes many seconds on a slow machine: its kind is no
  // mismatch until the screen has changed.
  std::optional<std::string> before;
  if (auto st = state_on(tab)) before = opt_text(*st, "kind");
  std::string err;
  if (!set_hash(*this, *tab, table_hash(table_id, kind), 8, err)) {
    _clog("방 이동 실패: " + cut(err, 60));
    return false;
  }
  remember_table(table_id, kind);
  const double end = clock_->now() + timeout;
  // If nothing was shown before, or the old table is of the wanted kind, the kind cannot reveal a
  // leftover screen, so the move counts as begun from the start.
  bool moved = !before || *before == kind;
  std::optional<double> other_since;
  std::optional<BJTableState> other;  // the last screen of the other kind
  auto mismatch = [&](const BJTableState& st, const std::string& got) {
    _clog("앱 종류 불일치: " + table_id + " (" + kind + ") 요청, 화면은 " + got);
    std::lock_guard g(m_);
    mismatch_ = Mismatch{table_id, std::nullopt, kind, got, jx::text(st, "table"), clock_->wall_now()};
    return false;
  };
  while (clock_->now() < end && !core::budget_spent()) {
    nap(0.8);
    std::optional<BJTableState> st;
    try {
      Sess s(*this, tab);
      st = s.snap();
      s.close();
    } catch (const std::exception&) {
      st.reset();  // the frame reloading: read again
    }
    auto got = st ? opt_text(*st, "kind") : std::nullopt;
    if (!got) {
      // A screen without a kind means the old table has gone. From here a wrong kind belongs to
      // the new page, and its timer starts afresh.
      moved = true;
      other_since.reset();
      other.reset();
      continue;
    }
    if (*got == kind) {
      // A seat table is ready only once its store can be read; until then the polling goes on.
      if (kind == "seat" && !jx::is_true(*st, "store")) continue;
      _clog("입장: " + table_id + " (" + kind + ") " + jx::text(*st, "table"));
      return true;
    }
    other = st;
    if (!moved && *got == *before) continue;  // the old table, still loading the new one
    moved = true;
    if (!other_since) other_since = clock_->now();
    // The wrong kind must stand for more than 6 seconds without a gap, so a brief flash during
    // loading is not reported.
    if (clock_->now() - *other_since > 6) return mismatch(*st, *got);
  }
  // Still the other kind at the end: the page never became the table asked for.
  if (other) return mismatch(*other, opt_text(*other, "kind").value_or(""));
  return false;
}

bool BjRoom::_same_name(const std::string& a, const std::string& b) { return name_key(a) == name_key(b); }

// Moves to the table and then compares the name on screen with the expected one, since a matching
// kind does not prove that it is the right table. Tables of kind "inf" skip the name check.
bool BjRoom::goto_table(const std::string& table_id, const std::string& kind, double timeout,
                        const std::optional<std::string>& expect) {
  std::optional<std::string> want = expect;
  if (kind != "inf" && !want) want = table_name_of(table_id);
  std::string shown;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // A move that fails outright is not repeated; the second attempt is for a page that loaded
    // under another name.
    if (!_goto_once(table_id, kind, timeout)) return false;
    if (kind == "inf" || !want || want->empty()) return true;
    auto st = state();
    shown = st ? core::trim(jx::text(*st, "table")) : "";
    // A name that cannot be read is no proof of a wrong table, so the entry stands.
    if (shown.empty() || _same_name(shown, *want)) return true;
    char line[512];
    // The buffer limits the line to 511 bytes; longer names are cut.
    std::snprintf(line, sizeof line, "입장 검증 실패: 요청 %s (%s) 인데 화면은 '%s' (%d번째)", table_id.c_str(), want->c_str(),
                  shown.c_str(), attempt);
    _clog(line);
    nap(1.5);
  }
  std::lock_guard g(m_);
  // A wrong name is recorded with the expected name and without kinds, whereas _goto_once records
  // the kinds and no expected name. That tells the two causes apart.
  mismatch_ = Mismatch{table_id, want, std::nullopt, std::nullopt, shown, clock_->wall_now()};
  return false;
}

std::optional<Mismatch> BjRoom::last_mismatch() const {
  std::lock_guard g(m_);
  return mismatch_;
}

bool BjRoom::leave() {
  auto tab = game_target();
  // Without a tab there is no table to leave, so this counts as success.
  if (!tab) return true;
  std::string err;
  // Returns the page to the lobby category; the tab itself stays open.
  return set_hash(*this, *tab, "#category=blackjack", 8, err);
}

bool BjRoom::close_dedicated() {
  std::optional<std::string> id;
  {
    std::lock_guard g(m_);
    id = tab_id_;
    // The id is forgotten before the tab is closed, so game_target() no longer finds it under that
    // id meanwhile. With nothing stored the result is false.
    tab_id_.reset();
  }
  return id ? chrome::close_tab(*id) : false;
}

void BjRoom::set_lobby(std::shared_ptr<BJLobbyReader> lobby) {
  std::lock_guard g(m_);
  lobby_ = std::move(lobby);
}

std::shared_ptr<BJLobbyReader> BjRoom::lobby() const {
  std::lock_guard g(m_);
  return lobby_;
}

std::optional<std::string> BjRoom::table_name_of(const std::string& table_id) {
  // lobby() hands out a shared pointer under the lock, so the lookup runs without the lock and the
  // reader stays alive even if set_lobby() replaces it.
  if (auto l = lobby())
    if (auto n = l->name_of(table_id)) return n;
  return builtin_table_name(table_id);
}

std::optional<std::string> builtin_table_name(const std::string& table_id) {
  for (const auto& t : TABLES)
    if (table_id == t.id) return std::string(t.name);
  return std::nullopt;
}

std::shared_ptr<BjRoom> evo_bj_room() {
  // Created on the first call and shared by all callers, so they work with the same tab ids and
  // mismatch record.
  static auto room = std::make_shared<BjRoom>();
  return room;
}

}  // namespace brisquel::blackjack
