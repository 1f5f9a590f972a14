/*
 * Places baccarat bets and moves between the hall and a table by reading and clicking in the DB
 * game frame over DevTools. Page scripts answer with JSON snapshots, which the small readers
 * interpret without touching the page. place_bet checks its input, opens a _Sess and hands over to
 * _place_in, which lays chips one at a time and compares snapshots around each. enter_table tries
 * the app's own route when a type id is given, then the card in the hall list. List offsets of
 * cards seen are shared process-wide under a mutex. Stake clicks need ARMED.
 */
#include "providers/db_room.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "browser/frame_context.h"
#include "core/best_effort.h"
#include "core/clock.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/one_hand.h"
#include "core/site_adapter.h"
#include "core/text.h"
#include "providers/db_feed.h"

namespace brisquel::db_room {

using chrome::CDPError;
using chrome::DevToolsTarget;
using chrome::Page;
using table_kit::format;

namespace {

constexpr const char* LIB = "db/room_lib.js";

std::string call(std::string_view name, const json& arg = nullptr) { return chrome::script_call(name, arg, LIB); }

void sleep(double s) { core::clock().sleep_for(core::Seconds(s)); }
double mono() { return core::clock().now(); }

// The click kinds that can change a stake. _Sess::click holds back just these while unarmed, so
// entering and leaving a table work without ARMED.
bool is_money(const std::string& kind) { return kind == "chip" || kind == "spot" || kind == "cancel"; }

std::string cut(std::string_view s, std::size_t n) { return core::utf8_cut(s, n); }

// A number as the log shows it: whole numbers without decimals.
std::string num_text(double v) {
  // 20.0 prints as 20. The 1e15 bound keeps llround well inside the range of long long; larger
  // values take the float form below.
  if (std::fabs(v - std::round(v)) < 1e-9 && std::fabs(v) < 1e15)
    return std::to_string(static_cast<long long>(std::llround(v)));
  return core::float_repr(core::round2(v));
}

// Entries come out in the text order of the spot ids, since std::map sorts its keys. The result
// goes into the log, the message and the "change" field of the reason.
std::string changes_text(const std::map<std::string, double>& ch) {
  std::string s = "{";
  bool first = true;
  for (const auto& [k, v] : ch) {
    if (!first) s += ", ";
    first = false;
    s += "'" + k + "': " + core::float_repr(v);
  }
  return s + "}";
}

// Null when the snapshot has no spots object, so callers test the pointer first. It points into
// `st`, which must outlive it.
const json* spots_of(const json& st) {
  auto s = core::jsonx::get(st, "spots");
  return s && s->is_object() ? s : nullptr;
}

}  // namespace

// Without an adapter the switch counts as off.
bool ARMED() {
  auto a = site_adapter::db_adapter();
  return a && a->armed();
}

const std::map<std::string, int>& SIDES() {
  static const std::map<std::string, int> s = {{"P", 3002}, {"B", 3001}, {"T", 3003}};
  return s;
}

// Holds every id of SIDES too: place_bet looks its id up with at(), which throws for a missing
// one. An id added to SIDES must be added here as well.
const std::map<int, std::string>& POINTS() {
  static const std::map<int, std::string> p = {{3002, "P"},  {3003, "T"},  {3001, "B"},  {3005, "PP"},
                                               {3004, "BP"}, {3012, "L6"}, {5817, "L7"}, {5818, "SL7"}};
  return p;
}

// Latin keys must be lower case, because _side_pid lowers the input before its first lookup.
const std::map<std::string, std::string>& _SIDE_ALIASES() {
  static const std::map<std::string, std::string> a = {{"p", "P"}, {"player", "P"}, {"闲", "P"}, {"플", "P"},
                                                       {"b", "B"}, {"banker", "B"}, {"庄", "B"}, {"뱅", "B"},
                                                       {"t", "T"}, {"tie", "T"},    {"和", "T"}, {"타이", "T"}};
  return a;
}

bool _is_db_target(const DevToolsTarget& t) { return db_feed::_is_db_target(t); }

// Empty for no frame as well as for two, so a _Sess made without a target throws NO_FRAME in both
// cases.
std::optional<DevToolsTarget> db_target() {
  std::optional<DevToolsTarget> one;
  for (const auto& t : chrome::all_targets()) {
    if (!_is_db_target(t)) continue;
    if (one) return std::nullopt;  // two frames: which one is ours is unknown
    one = t;
  }
  return one;
}

// ---- the connection ----

_Sess::_Sess(std::optional<DevToolsTarget> target) {
  // A target from the caller wins over the search. With neither, the constructor throws, so an
  // existing session has a page.
  if (!target) target = db_target();
  if (!target) throw CDPError(NO_FRAME);
  page_ = std::make_unique<Page>(target);
}

// Text starting with a bracket or brace is parsed, and becomes null if it is broken JSON. Other
// strings pass through unchanged, which is how the plain "ok" of the route script reaches
// _enter_by_route.
json _Sess::js(const std::string& expr, double timeout) {
  json v = page_->eval(expr, timeout);
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (!s.empty() && (s[0] == '[' || s[0] == '{')) {
      json p = core::jsonx::parse(s);
      return p.is_discarded() ? json(nullptr) : p;
    }
  }
  return v;
}

// A lost connection and a reply that is not an object both give null, so polling loops can call
// this without catching CDPError.
json _Sess::snap() {
  try {
    json v = js(call("db/snap.js"));
    return v.is_object() ? v : json(nullptr);
  } catch (const CDPError&) {
    return nullptr;
  }
}

// Failures come back in the same {ok, why} form as a reply of the script, so the click code
// handles one shape and a CDPError does not leave this method.
json _Sess::locate(const std::string& kind, const json& key) {
  try {
    json v = js(call("db/locate.js", {{"kind", kind}, {"key", key}}));
    if (!v.is_object()) return {{"ok", false}, {"why", "bad_reply"}};
    return v;
  } catch (const CDPError& e) {
    return {{"ok", false}, {"why", "cdp:" + cut(e.what(), 60)}};
  }
}

ClickResult _Sess::click(const std::string& kind, const json& key, double settle) {
  if (is_money(kind) && !ARMED()) return {false, "not_armed"};
  auto locator = [&] {
    // The switch is read again before every look: a Stop between the two
    // readings of one click ends it.
    if (is_money(kind) && !ARMED()) return json{{"ok", false}, {"why", "not_armed"}};
    return locate(kind, key);
  };
  return table_kit::safe_click(*page_, locator, settle);
}

// ---- reads ----

std::pair<std::string, std::optional<double>> _phase(const json& st) {
  // Without a route no table is open: the path alone then tells the hall from an unknown page, and
  // there is no countdown.
  if (!st.is_object() || !st.contains("route") || st["route"].is_null()) {
    std::string path = core::jsonx::text(st, "path", "");
    return {path.find("/hall") != std::string::npos ? "hall" : "unknown", std::nullopt};
  }
  const json tab = st.value("tab", json());
  std::optional<double> secs;
  // `left` is in milliseconds: 12340 becomes 12.3 s.
  if (auto l = core::jsonx::as_num(tab.is_object() ? tab.value("left", json()) : json()))
    secs = core::round_to(*l / 1000.0, 1);
  auto tst = core::jsonx::as_whole(tab.is_object() ? tab.value("st", json()) : json());
  bool stop_tip = false;
  if (auto tips = core::jsonx::get(st, "tips"); tips && tips->is_array())
    for (const auto& t : *tips)
      if (t.is_string() && t.get<std::string>().find("停止下注") != std::string::npos) stop_tip = true;
  // Code 2 counts as open while the countdown is positive or unreadable. At 0 it falls through to
  // the checks below.
  if (tst && *tst == 2 && (!secs || *secs > 0)) return {"open", secs};
  // The countdown drawn on the page is the second source, and a stop tip overrules it. With `cd`
  // "12" and no `left` the result is open with 12 s. It is asked before codes 1, 3 and 4, so
  // changing this order changes the phase reported when the sources disagree.
  std::string cd = core::jsonx::text(st, "cd", "");
  if (!cd.empty() && cd.find_first_not_of("0123456789") == std::string::npos && !stop_tip) {
    auto n = core::parse_number(cd);
    if (n && *n > 0) return {"open", secs ? secs : n};
  }
  if (tst && *tst == 1) return {"wait", secs};
  bool settle = st.contains("settle") && !st["settle"].is_null();
  // Any one of the three signs is enough. Code 2 with a countdown of 0, no usable `cd`, no tip and
  // no settle object matches nothing here and ends as unknown.
  if ((tst && (*tst == 3 || *tst == 4)) || stop_tip || settle) return {"closed", secs};
  return {"unknown", secs};
}

std::string phase(const json& st) { return _phase(st).first; }

// One snapshot through a session of its own, with `phase` and `left` added. Null when there is no
// single frame or the snapshot fails.
json state() {
  try {
    _Sess s;
    json st = s.snap();
    if (st.is_null()) return nullptr;
    auto [ph, left] = _phase(st);
    st["phase"] = ph;
    st["left"] = left ? json(*left) : json(nullptr);
    return st;
  } catch (const CDPError&) {
    return nullptr;
  }
}

std::optional<std::int64_t> table_id(const json& st) {
  return st.is_object() ? core::jsonx::as_whole(st.value("tid", json())) : std::nullopt;
}

// The table's own name comes first. Otherwise it is the first word after the back label in the
// header: "返回 A01 20" gives "A01".
std::string table_name(const json& st) {
  if (!st.is_object()) return "";
  if (auto tab = core::jsonx::get(st, "tab"); tab && tab->is_object()) {
    std::string n = core::jsonx::text(*tab, "name", "");
    if (!n.empty()) return n;
  }
  std::string h = core::jsonx::text(st, "header", "");
  auto at = h.find("返回");
  if (at == std::string::npos) return "";
  // find returned a byte offset, so the whole label is skipped before decoding. Blanks are then
  // tested by code point, not by byte.
  std::u32string rest = core::utf8_decode(h.substr(at + std::string("返回").size()));
  std::size_t i = 0;
  while (i < rest.size() && core::is_space(rest[i])) ++i;
  std::size_t j = i;
  while (j < rest.size() && !core::is_space(rest[j])) ++j;
  return core::utf8_encode(rest.substr(i, j - i));
}

// An `err` key rules the room out by its mere presence, whatever its value; an empty spots object
// does too.
bool in_room(const json& st) {
  if (!st.is_object() || st.value("route", json()).is_null()) return false;
  if (st.contains("err")) return false;
  auto s = spots_of(st);
  return s && !s->empty();
}

std::optional<double> balance(const json& st) {
  return st.is_object() ? core::jsonx::as_num(st.value("bal", json())) : std::nullopt;
}

// The set makes the values ascending and unique. Zero and values that are not whole numbers are
// dropped.
std::vector<double> chip_values(const json& st) {
  std::set<std::int64_t> vals;
  if (auto chips = core::jsonx::get(st, "chips"); chips && chips->is_array())
    for (const auto& c : *chips)
      if (auto v = core::jsonx::as_whole(c.value("v", json())); v && *v != 0) vals.insert(*v);
  return {vals.begin(), vals.end()};
}

// When no plan comes back, the result has no chips and the full amount left over, the figure
// _place_in shows in its refusal.
table_kit::ChipPlan chip_plan(double amount, const std::vector<double>& chips) {
  auto p = table_kit::chip_plan(amount, chips, MAX_CHIPS, 1.0);
  return p ? *p : table_kit::ChipPlan{{}, amount};
}

double _mine(const json& st, int pid) {
  auto s = spots_of(st);
  if (!s) return 0;
  auto it = s->find(std::to_string(pid));
  if (it == s->end() || !it->is_object()) return 0;
  return core::jsonx::num(*it, "mine", 0);
}

// Covers every spot, not just the one being bet on, so that _place_in also notices a chip that
// landed elsewhere. A spot that is not an object counts as 0.
std::map<std::string, double> _mine_all(const json& st) {
  std::map<std::string, double> out;
  if (auto s = spots_of(st))
    for (const auto& [k, v] : s->items()) out[k] = v.is_object() ? core::jsonx::num(v, "mine", 0) : 0;
  return out;
}

// Tries the aliases in lower case, then as typed, then the upper-cased text itself. " Banker "
// becomes "B" and then 3001, while "PP" gives nothing because SIDES has just the three main bets.
std::optional<int> _side_pid(const std::string& side) {
  std::string t = core::trim(side);
  const auto& al = _SIDE_ALIASES();
  std::string letter;
  if (auto it = al.find(core::lower_ascii(t)); it != al.end())
    letter = it->second;
  else if (auto it2 = al.find(t); it2 != al.end())
    letter = it2->second;
  else
    letter = core::utf8_encode([&] {
      std::u32string u = core::utf8_decode(t);
      for (auto& c : u)
        if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
      return u;
    }());
  auto s = SIDES().find(letter);
  if (s == SIDES().end()) return std::nullopt;
  return s->second;
}

void _clog(const std::string& line) {
  static const table_kit::ChipsLog log("[DB]");
  log(line);
}

// ---- betting ----

Placement place_bet(const std::string& side, const json& amount) {
  // Everything that can be refused without the page is refused before a session is opened.
  if (!ARMED()) return {false, 0, "ARMED 가 꺼져 있습니다 (db_room.ARMED = True 여야 배팅합니다)", {"not_armed"}};
  auto pid = _side_pid(side);
  if (!pid) return {false, 0, format("모르는 자리: %s", side.c_str()), {"unknown_side", {{"side", side}}}};
  auto a = core::_num(amount);
  // The bound must be tested before rounding, since the rounded value has to fit an int64.
  if (!a || std::fabs(*a) > 1e15) return {false, 0, "금액이 숫자가 아닙니다", {"bad_amount"}};
  // Halves go to the even neighbour: 2.5 becomes 2, and 0.5 becomes 0 and is refused below.
  std::int64_t whole = table_kit::round_half_even(*a);
  if (whole <= 0) return {false, 0, "금액이 0 입니다", {"zero_amount"}};
  std::string letter = POINTS().at(*pid);
  try {
    _Sess s;
    Placement r = _place_in(s, *pid, letter, whole);
    s.page().close();
    return r;
  } catch (const CDPError& e) {
    return {false, 0, e.what(), {}};
  }
}

// First come the refusals that cost nothing, then one pass per planned chip: check table and time,
// select the chip, click the spot, see it on the board, see the balance fall. The first step that
// fails ends the stake, and `placed` reports what is on the table by then.
Placement _place_in(_Sess& sess, int pid, const std::string& sk, std::int64_t amount) {
  const double t0 = mono();
  auto el = [&] { return format("%.1fs", mono() - t0); };
  auto snapper = [&] { return sess.snap(); };
  const std::string key = std::to_string(pid);

  json st = sess.snap();
  if (st.is_null() || st.value("route", json()).is_null()) return {false, 0, "테이블 안이 아닙니다", {"not_at_table"}};
  if (st.contains("err"))
    return {false, 0, format("배팅판을 하나로 못 찾음 (%s)", core::jsonx::text(st, "err", "").c_str()),
            {"no_board", {{"err", core::jsonx::text(st, "err", "")}}}};
  // Remembered for the whole stake; each chip is laid only while the snapshot still shows this id.
  auto tid = table_id(st);
  auto [ph, secs] = _phase(st);
  if (ph != "open") return {false, 0, format("배팅 시간이 아닙니다 (%s)", ph.c_str()), {"not_bet_time", {{"phase", ph}}}};
  // An unreadable countdown passes: the open phase alone then decides.
  if (secs && *secs < MIN_LEFT)
    return {false, 0, format("남은 시간 %.1f초 — 너무 짧습니다", *secs), {"time_short", {{"secs", format("%.1f", *secs)}}}};
  auto chips = chip_values(st);
  if (chips.empty()) return {false, 0, "칩을 못 읽었습니다", {"no_chips"}};
  auto plan = chip_plan(static_cast<double>(amount), chips);
  if (!plan.ok()) {
    std::string joined;
    for (double c : chips) joined += (joined.empty() ? "" : ",") + num_text(c);
    return {false, 0,
            format("칩(%s)으로 %lld 를 만들 수 없습니다 (남는 %lld)", joined.c_str(), static_cast<long long>(amount),
                   static_cast<long long>(std::llround(plan.left))),
            {"chip_unmakeable", {{"chips", joined}, {"amount", amount}}}};
  }
  auto start_bal = balance(st);
  if (!start_bal) return {false, 0, "잔액을 못 읽었습니다", {"no_balance"}};
  // The 0.001 absorbs binary rounding, so a stake equal to the balance is accepted.
  if (static_cast<double>(amount) > *start_bal + 0.001)
    return {false, 0, format("잔액 부족 (%.2f < %lld)", *start_bal, static_cast<long long>(amount)),
            {"low_balance", {{"bal", *start_bal}, {"amount", amount}}}};

  std::string plan_text = "[";
  for (std::size_t i = 0; i < plan.plan.size(); ++i) plan_text += (i ? ", " : "") + num_text(plan.plan[i]);
  plan_text += "]";
  _clog(format("── %s(%d) %lld 시작 · 테이블 %s · 잔액 %.2f · 칩 %s", sk.c_str(), pid, static_cast<long long>(amount),
               tid ? std::to_string(*tid).c_str() : "None", *start_bal, plan_text.c_str()));

  // Grows chip by chip as money is seen to go in. The caller gets it even when the stake ends
  // early.
  std::int64_t placed = 0;
  double cur = *start_bal;
  // Set when the table may hold something other than `placed` says. It makes the result not ok
  // even if the sums match.
  bool doubt = false;
  std::string message = "완료";
  core::Reason rc{"done"};
  double top_mine = 0;  // the most our spot showed since this stake's first chip
  auto mine_of = [&](const std::map<std::string, double>& m) { return m.count(key) ? m.at(key) : 0.0; };
  // The table let go of the hand under the stake: no chip goes into the next one.
  auto let_go = [&](double now_mine) {
    // Until a chip of this stake is down there is nothing to be let go of, so the empty spot at
    // the start does not count as a closed hand.
    if (placed <= 0 || !core::hand_let_go(now_mine, top_mine)) return false;
    _clog(format("   칸 %s → %s: 테이블이 이 판을 닫음 → 더 놓지 않음 %s", num_text(top_mine).c_str(),
                 num_text(now_mine).c_str(), el().c_str()));
    message = format("배팅 시간이 끝나 %lld 만 들어갔습니다", static_cast<long long>(placed));
    rc = {"time_over", {{"placed", placed}}};
    return true;
  };
  for (double chip_d : plan.plan) {
    const auto chip = static_cast<std::int64_t>(chip_d);
    const long long chip_ll = chip;
    json s = sess.snap();
    if (s.is_null() || table_id(s) != tid) {
      message = "테이블이 바뀌었습니다 — 멈춤";
      rc = {"table_changed"};
      break;
    }
    // Time is read anew for each chip, because the waits for the chip before can use up several
    // seconds.
    auto [p2, s2] = _phase(s);
    if (p2 != "open" || (s2 && *s2 < MIN_LEFT)) {
      message = format("배팅 시간이 끝나 %lld 만 들어갔습니다", static_cast<long long>(placed));
      rc = {"time_over", {{"placed", placed}}};
      break;
    }
    // The baseline for this chip, taken before any click. The wait for a change, the comparison
    // and the check after an undo all measure against it.
    auto before = _mine_all(s);
    if (let_go(mine_of(before))) break;
    top_mine = std::max(top_mine, mine_of(before));
    if (auto b = balance(s)) cur = *b;

    ClickResult c = sess.click("chip", chip, 0.08);
    if (!c.ok) {
      message = format("칩 %lld 을 못 누름 (%s)", chip_ll, c.why.c_str());
      rc = {"chip_click_fail", {{"chip", chip}, {"why", c.why}}};
      break;
    }
    // A chip that was already selected needs no waiting. Otherwise the spot is not clicked until a
    // snapshot shows this value active, or a chip of another value could go down.
    if (c.why != "already_active") {
      auto sel = table_kit::wait(
          snapper,
          [&](const json& x) {
            if (auto cs = core::jsonx::get(x, "chips"); cs && cs->is_array())
              for (const auto& ch : *cs)
                if (core::jsonx::whole(ch, "v", 0) == chip && core::jsonx::is_true(ch, "active")) return true;
            return false;
          },
          1.0);
      if (!sel.met) {
        message = format("칩 %lld 이 선택되지 않음", chip_ll);
        rc = {"chip_not_selected", {{"chip", chip}}};
        break;
      }
    }
    ClickResult sp = sess.click("spot", pid, 0.05);
    if (!sp.ok) {
      message = format("칸을 안 눌렀습니다 (%s)", sp.why.c_str());
      rc = {"spot_click_fail", {{"why", sp.why}}};
      break;
    }
    // Looks at every spot in either snapshot, with a missing one as 0, so a chip on the wrong spot
    // ends the wait at once instead of looking like no change.
    auto differs = [&](const json& x) {
      auto now = _mine_all(x);
      std::set<std::string> keys;
      for (const auto& [k, _] : before) keys.insert(k);
      for (const auto& [k, _] : now) keys.insert(k);
      for (const auto& k : keys) {
        double a = before.count(k) ? before.at(k) : 0, b = now.count(k) ? now.at(k) : 0;
        if (std::fabs(b - a) > 0.001) return true;
      }
      return false;
    };
    auto moved = table_kit::wait(snapper, differs, 1.5);
    if (!moved.met) {
      _clog(format("   %lld 눌렀는데 1.5초 동안 칸 변화 없음 → 다시 누르지 않음 %s", chip_ll, el().c_str()));
      // A lagging page can still put the chip down: read on for it rather
      // than end the bet short of money the table holds.
      auto [late, late_met] = table_kit::wait_late_chip(
          snapper, differs,
          [](const json& x) { return x.is_object() && !x.value("route", json()).is_null() && _phase(x).first == "open"; });
      _clog(format("   %lld %s (%s) %s", chip_ll, late_met ? "늦게 들어감" : "끝내 안 보임 — 이 창에서 더 안 누름",
                   late ? _phase(*late).first.c_str() : "-", el().c_str()));
      if (late_met) {
        // The late snapshot takes the place of the timed-out one, so a late chip goes through the
        // same comparison and balance check as a prompt one.
        moved = {*late, true};
      } else {
        const double ref = cur;
        auto b = late ? balance(*late) : std::nullopt;
        // The board shows no chip, but a fallen balance says money went: from 100 to 80, 20 is
        // added to `placed`. `doubt` is set either way.
        if (b && *b < ref - 0.001) placed += table_kit::round_half_even(ref - *b);
        doubt = true;
        message = "칸에 칩이 안 보입니다 (확인 필요)";
        rc = {"chip_unseen"};
        break;
      }
    }
    auto now = _mine_all(moved.snap);
    std::map<std::string, double> changes;
    std::set<std::string> keys;
    for (const auto& [k, _] : before) keys.insert(k);
    for (const auto& [k, _] : now) keys.insert(k);
    for (const auto& k : keys) {
      // Rounded to cents so float noise is not taken for a change: 20 before and 40 now gives 20.
      double d = core::round2((now.count(k) ? now.at(k) : 0) - (before.count(k) ? before.at(k) : 0));
      if (std::fabs(d) > 0.001) changes[k] = d;
    }
    // Must come before the comparison below. A hand that closes clears its spots, which would look
    // like a stray change and lead to a click on cancel.
    if (let_go(mine_of(now))) break;
    // Exactly one spot may have changed, ours, by exactly this chip. For 20 on 3001, {3001: 20}
    // passes; {3001: 40} or an extra {3002: 20} is undone.
    if (!(changes.size() == 1 && changes.count(key) && std::fabs(changes[key] - chip_d) < 0.001)) {
      const std::string ch = changes_text(changes);
      _clog(format("   %lld 눌렀는데 변화 %s → ✕ 로 물림 %s", chip_ll, ch.c_str(), el().c_str()));
      // Cancel is a stake click too, so it also needs ARMED. If the switch went off in the
      // meantime, the click is refused and the result is marked doubtful.
      ClickResult cx = sess.click("cancel", nullptr, 0.1);
      if (!cx.ok) {
        message = format("엉뚱하게 걸렸는데 ✕ 를 못 누름 (%s) — 화면 확인 필요 %s", cx.why.c_str(), ch.c_str());
        rc = {"stray_undo_fail", {{"why", cx.why}, {"change", ch}}};
        doubt = true;
        break;
      }
      // Compares with the baseline of this chip, not with an empty board: chips confirmed earlier
      // stay down and stay in `placed`.
      auto back = table_kit::wait(
          snapper,
          [&](const json& x) {
            auto m = _mine_all(x);
            for (const auto& [k, v] : m)
              if (std::fabs(v - (before.count(k) ? before.at(k) : 0)) > 0.001) return false;
            return true;
          },
          3.0);
      if (back.met) {
        message = format("엉뚱한 변화 %s — 물렸습니다", ch.c_str());
        rc = {"stray_undone", {{"change", ch}}};
      } else {
        message = format("엉뚱한 변화 %s — 물렸는지 불확실", ch.c_str());
        rc = {"stray_unsure", {{"change", ch}}};
        doubt = true;
      }
      break;
    }
    const double ref = cur;
    auto took = table_kit::wait(
        snapper,
        [&](const json& x) {
          auto b = balance(x);
          // With 100 before and a chip of 20, the balance must reach 80.005 or less; the slack
          // covers rounding.
          return b && *b <= ref - chip_d + 0.005;
        },
        3.0);
    if (!took.met) {
      auto last = took.snap.is_null() ? std::nullopt : balance(took.snap);
      _clog(format("   %lld 칸엔 보이는데 3초 동안 잔액 그대로 (%.2f) %s", chip_ll, last ? *last : -1.0, el().c_str()));
      // The chip stands on its spot: money the engine must keep on its books
      // (a wallet display can lag the server). The hand's settling squares
      // it with the balance.
      placed += chip;
      doubt = true;
      message = "칸에는 놓였지만 서버 확인(잔액 변화)이 없습니다";
      rc = {"no_server_ack"};
      break;
    }
    // Becomes the reference for the next chip, so each chip is checked against its own fall in
    // balance.
    cur = *balance(took.snap);
    placed += chip;
    top_mine = std::max(top_mine, mine_of(now));
    _clog(
        format("   %lld → 칸 %s · 잔액 %.2f %s", chip_ll, num_text(_mine(took.snap, pid)).c_str(), cur, el().c_str()));
  }
  _clog(format("── 끝: 목표 %lld · 확정 %lld · 불확실 %s · %s · %s", static_cast<long long>(amount),
               static_cast<long long>(placed), doubt ? "True" : "False", el().c_str(), message.c_str()));
  // Ok needs the full amount and no doubt. A partial stake is not ok but still carries its sum.
  return {placed == amount && !doubt, static_cast<double>(placed), message, rc};
}

// Clicks cancel once. True means the click went through; the board is not read again.
bool cancel_last() {
  if (!ARMED()) return false;
  try {
    _Sess s;
    return s.click("cancel", nullptr, 0.1).ok;
  } catch (const CDPError&) {
    return false;
  }
}

// ---- entering and leaving ----

namespace {

std::mutex g_pos_m;
// Table id to the list offset at which its card was last drawn. Each helper takes g_pos_m itself,
// so none may be called with the lock held: std::mutex is not recursive.
std::map<std::string, double> g_pos;

// All cards drawn in one reading get the same offset, and a later reading overwrites it. Every
// read_list feeds this, so a search for one table also notes the others it passes.
void remember(const json& list) {
  if (!core::jsonx::is_true(list, "ok")) return;
  auto top = core::jsonx::as_num(list.value("top", json()));
  auto ids = core::jsonx::get(list, "ids");
  if (!top || !ids || !ids->is_array()) return;
  std::lock_guard g(g_pos_m);
  for (const auto& id : *ids)
    if (auto s = core::jsonx::as_text(id)) g_pos[*s] = *top;
}

std::optional<double> remembered(const std::string& tid) {
  std::lock_guard g(g_pos_m);
  auto it = g_pos.find(tid);
  if (it == g_pos.end()) return std::nullopt;
  return it->second;
}

std::size_t pos_count() {
  std::lock_guard g(g_pos_m);
  return g_pos.size();
}

// Reads the hall list (moving it first to `top`); throws CDPError.
json read_list(_Sess& s, std::optional<double> top = std::nullopt) {
  json r = s.js(call("db/hall_scroll.js", top ? json(*top) : json(nullptr)));
  if (!r.is_object()) r = {{"ok", false}, {"why", "bad_reply"}};
  remember(r);
  return r;
}

// Compares as text, so ids given as numbers match too. A list that is not ok counts as not drawn.
bool drawn(const json& list, const std::string& tid) {
  if (!core::jsonx::is_true(list, "ok")) return false;
  auto ids = core::jsonx::get(list, "ids");
  if (!ids || !ids->is_array()) return false;
  for (const auto& id : *ids)
    if (core::jsonx::as_text(id) == tid) return true;
  return false;
}

// Brings an id to plain digits, cutting any fraction: 12.9 gives "12". The 1e15 bound also keeps
// the later stoll in _enter_by_route in range.
std::optional<std::string> whole_text(const json& v) {
  auto n = core::_num(v);
  if (!n || std::fabs(*n) > 1e15) return std::nullopt;
  return std::to_string(static_cast<long long>(std::trunc(*n)));
}

// Reads up to `n` times, `gap` s apart, until the card is drawn.
bool reread(_Sess& s, const std::string& tid, int n, double gap) {
  for (int i = 0; i < n; ++i) {
    // No pause before the first read: 8 reads at 0.2 s sleep 1.4 s in all.
    if (i) sleep(gap);
    if (drawn(read_list(s), tid)) return true;
  }
  return false;
}

bool find_card(_Sess& s, const std::string& tid) {
  // Goes from cheap to costly: what is drawn now, a jump by the app, the remembered offset with
  // its neighbours, then a sweep from the top. On success the list stands where the card is drawn,
  // ready for the click in enter_table.
  json first = read_list(s);
  if (drawn(first, tid)) return true;
  if (_jump_to(s, tid)) return true;
  double hmax = core::jsonx::num(first, "h", 0);
  double ch = core::jsonx::num(first, "ch", 0);
  // A `ch` of 800 gives steps of 640, and a missing one 240. The floor of 100 keeps the sweep
  // moving forward.
  auto step_of = [&] { return std::max(100.0, 0.8 * (ch > 0 ? ch : 300.0)); };
  if (auto pos = remembered(tid)) {
    json set = read_list(s, *pos);
    if (drawn(set, tid) || reread(s, tid, 8, 0.2)) return true;
    const double step = step_of();
    // Nearest offsets first, on both sides. From 1000 with a step of 640 it tries 360 and 1640,
    // skips -280, then tries 2280 and so on.
    for (int d : {-1, 1, -2, 2, -3, 3}) {
      double at = *pos + d * step;
      if (at < 0) continue;
      read_list(s, at);
      // The call above moves the list; cards get 0.35 s to be drawn before the read that counts.
      sleep(0.35);
      json r = read_list(s);
      hmax = std::max(hmax, core::jsonx::num(r, "h", 0));
      if (drawn(r, tid)) return true;
    }
    _clog(format("입장: %s 기억한 자리(%s) 근처에 없음 → 처음부터", tid.c_str(), num_text(*pos).c_str()));
  }
  const double step = step_of();
  std::optional<double> noted;
  for (double at = 0; at <= hmax; at += step) {
    read_list(s, at);
    sleep(0.35);
    json r = read_list(s);
    // The end of the sweep moves along if the list reports a greater height on the way.
    hmax = std::max(hmax, core::jsonx::num(r, "h", 0));
    if (drawn(r, tid)) {
      noted = at;
      break;
    }
  }
  _clog(format("로비 목록 자리 적음: %zu개", pos_count()));
  if (!noted) return false;
  // Sets the noted offset again and confirms the card is still drawn, since the caller clicks it
  // next.
  json set = read_list(s, *noted);
  return drawn(set, tid) || reread(s, tid, 8, 0.2);
}

// Waits up to `timeout` (polling every 0.3 s) for table `tid` with spots.
bool wait_table(_Sess& s, const std::string& tid, double timeout) {
  return table_kit::wait([&] { return s.snap(); },
                         [&](const json& x) {
                           auto id = table_id(x);
                           auto sp = spots_of(x);
                           return id && std::to_string(*id) == tid && sp && !sp->empty();
                         },
                         timeout, 0.3)
      .met;
}

// Needs both a missing route and the hall path; a page with neither a route nor that path is not
// taken for the hall.
bool in_hall(const json& x) {
  return x.is_object() && x.value("route", json()).is_null() &&
         core::jsonx::text(x, "path", "").find("/hall") != std::string::npos;
}

}  // namespace

std::map<std::string, double> _POS_snapshot() {
  std::lock_guard g(g_pos_m);
  return g_pos;
}

void _POS_clear() {
  std::lock_guard g(g_pos_m);
  g_pos.clear();
}

// Asks up to 6 times, 0.4 s apart, as long as the script does not answer ok. Every failure, a lost
// connection included, returns false so that find_card goes on by scrolling.
bool _jump_to(_Sess& s, const std::string& tid) {
  json r;
  for (int i = 0; i < 6; ++i) {
    if (i) sleep(0.4);
    try {
      r = s.js(call("db/hall_jump.js", tid));
    } catch (const CDPError&) {
      return false;
    }
    if (core::jsonx::is_true(r, "ok")) break;
  }
  if (!core::jsonx::is_true(r, "ok")) {
    _clog(format("입장: 점프 안 됨 (%s) → 훑기", core::jsonx::text(r, "why", "?").c_str()));
    return false;
  }
  try {
    return reread(s, tid, 12, 0.15);
  } catch (const CDPError&) {
    return false;
  }
}

bool _enter_by_route(_Sess& s, const json& tid_v, const json& type_v, double timeout) {
  auto tid = whole_text(tid_v), gt = whole_text(type_v);
  if (!tid || !gt) return false;
  json r;
  try {
    r = s.js(call("db/hall_route.js", {{"gt", std::stoll(*gt)}, {"tid", std::stoll(*tid)}}));
  } catch (const CDPError&) {
    return false;
  }
  std::string answer = r.is_string() ? r.get<std::string>() : r.dump();
  if (answer != "ok") {
    // A missing presenter is the ordinary case before hall_stash.js has kept one, so it is not
    // logged.
    if (answer != "no_presenter") _clog(format("입장(길): %s 안 됨 (%s)", tid->c_str(), answer.c_str()));
    return false;
  }
  if (!wait_table(s, *tid, timeout)) {
    _clog(format("입장(길): %s 화면이 안 떴다", tid->c_str()));
    return false;
  }
  // Spots alone do not prove the room is live: a known phase must also appear within 3 s.
  const double end = mono() + 3.0;
  while (true) {
    json st = state();
    std::string ph = st.is_null() ? "" : core::jsonx::text(st, "phase", "");
    if (!ph.empty() && ph != "unknown") {
      _clog(format("입장(길): %s 바로 들어감", tid->c_str()));
      return true;
    }
    if (mono() >= end) break;
    sleep(0.3);
  }
  _clog(format("입장(길): %s 방 자료가 안 왔다 → 카드로", tid->c_str()));
  // Goes back out so that the card search in enter_table starts from the hall.
  leave();
  return false;
}

// Already at the wanted table, it returns true without a click. At another one it leaves first,
// because both ways in start from the hall.
bool enter_table(const json& table_id_v, double timeout, std::optional<int> type_id) {
  auto tid = whole_text(table_id_v);
  if (!tid) return false;
  json st = state();
  if (st.is_object() && !st.value("route", json()).is_null()) {
    auto cur = table_id(st);
    if (cur && std::to_string(*cur) == *tid) return true;
    if (!leave()) return false;
    sleep(1.0);
  }
  if (type_id) {
    try {
      _Sess s;
      if (_enter_by_route(s, *tid, *type_id, timeout)) return true;
    } catch (const CDPError&) {
      // no route today: the card below
    }
  }
  try {
    _Sess s;
    bool found = find_card(s, *tid);
    if (!found) {
      ClickResult nav = s.click("nav_all", nullptr, 1.2);
      // The second search runs only if the click changed something; with nav_all already active
      // the list would be the same.
      if (nav.ok && nav.why != "already_active") found = find_card(s, *tid);
    }
    if (!found) {
      _clog(format("입장: 카드 %s 를 못 찾음", tid->c_str()));
      return false;
    }
    ClickResult c{false, "?"};
    // Centres the card before every try and waits longer each time: 0.4, 0.7, 1.0, then 1.3 s.
    // Only a clipped or undrawn card is worth another try; other refusals end the loop.
    for (int k = 0; k < 4; ++k) {
      s.js(call("db/hall_center.js", *tid));
      sleep(0.4 + 0.3 * k);
      c = s.click("card", *tid, 0.3);
      if (c.ok || (c.why != "card_clipped" && c.why != "card_count_0")) break;
    }
    if (!c.ok) {
      _clog(format("입장: 카드 %s 못 누름 (%s)", tid->c_str(), c.why.c_str()));
      return false;
    }
    bool came = wait_table(s, *tid, timeout);
    if (came) {
      try {
        // Keeps the presenter for _enter_by_route, so a later entry can skip the list. Failing
        // here does not undo the entry.
        s.js(call("db/hall_stash.js"));
      } catch (const CDPError&) {
        // without a kept presenter the next entry takes the card again
      }
    }
    return came;
  } catch (const CDPError&) {
    return false;
  }
}

// True at once when no route is open. Otherwise it clicks back, and if the hall does not show up
// it falls back on the app's own way out.
bool leave(double timeout) {
  try {
    _Sess s;
    json st = s.snap();
    if (st.is_object() && st.value("route", json()).is_null()) return true;
    try {
      s.js(call("db/hall_stash.js"));
    } catch (const CDPError&) {
      // the route entry is only a shortcut
    }
    ClickResult c{false, ""};
    for (int i = 0; i < 6; ++i) {
      c = s.click("back", nullptr, 0.3);
      if (c.ok) break;
      json loc = s.locate("back");
      // A refused click may mean something covers the button. The locator can name a point to
      // hover over, and the mouse is moved there before the next try.
      if (auto hx = core::jsonx::as_num(loc.value("hx", json()))) {
        double hy = std::max(5.0, core::jsonx::num(loc, "hy", 5));
        core::best_effort([&] {
          s.page().send(
              "Input.dispatchMouseEvent",
              {{"type", "mouseMoved"}, {"x", static_cast<int>(*hx)}, {"y", static_cast<int>(hy)}, {"buttons", 0}});
        });  // a hover that does not move the cover changes nothing
      }
      sleep(0.5);
    }
    auto snapper = [&] { return s.snap(); };
    bool hall = false;
    // At most 3 s here, since the fallback below still gets the full `timeout`.
    if (c.ok) hall = table_kit::wait(snapper, in_hall, std::min(3.0, timeout), 0.3).met;
    if (!hall) {
      json r = s.js(call("db/hall_back.js"));
      std::string answer = r.is_string() ? r.get<std::string>() : r.dump();
      std::string why = c.why.empty() ? "안 넘어감" : c.why;
      _clog(format("나가기: 返回 %s → 길로 (%s)", why.c_str(), answer.c_str()));
      hall = table_kit::wait(snapper, in_hall, timeout, 0.3).met;
      if (!hall) _clog(format("나가기 실패: %s", why.c_str()));
    }
    // The answer rests on a snapshot showing the hall, not on a click or script reporting success.
    return hall;
  } catch (const CDPError&) {
    return false;
  }
}

}  // namespace brisquel::db_room
