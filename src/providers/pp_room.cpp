#include "providers/pp_room.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "browser/frame_context.h"
#include "browser/tabs.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/one_hand.h"
#include "core/site_adapter.h"
#include "core/text.h"
#include "core/web_address.h"
#include "providers/pp_feed.h"

namespace brisquel::pp_room {

namespace jx = core::jsonx;
using chrome::CDPError;
using chrome::DevToolsTarget;

const std::map<char, std::string> SIDES{{'P', "leftBetTextRoot"}, {'B', "rightBetTextRoot"}, {'T', "centerTopBet"}};
// Keys are lower case because place_bet folds its input with lower_ascii before looking here;
// Korean keys have no case and match as typed.
const std::map<std::string, char> _SIDE_ALIASES{{"p", 'P'},  {"player", 'P'}, {"플", 'P'}, {"b", 'B'},   {"banker", 'B'},
                                                {"뱅", 'B'}, {"t", 'T'},      {"tie", 'T'}, {"타이", 'T'}};

// False also when no adapter is registered. click, place_bet and cancel_last ask it, so a room can
// be read and entered while unarmed, but nothing in it is pressed.
bool ARMED() {
  auto a = site_adapter::pp_adapter();
  return a && a->armed();
}

namespace {

std::string fmt(const char* pattern, double v) { return table_kit::format(pattern, v); }
std::string num(double v) { return core::float_repr(v); }
// The chip's value in its shortest general form: 0.2 -> "0.2", 5.0 -> "5".
std::string chip_key(double v) { return fmt("%g", v); }
std::string list_text(const std::vector<double>& vs) {
  std::string s = "[";
  for (std::size_t i = 0; i < vs.size(); ++i) s += (i ? ", " : "") + num(vs[i]);
  return s + "]";
}
// A message with its "%s" places filled in order.
std::string say(std::string text, std::initializer_list<std::string> values) {
  // Values beyond the last "%s" are dropped, and places without a value stay in the text as they
  // are.
  for (const auto& v : values) {
    auto at = text.find("%s");
    if (at == std::string::npos) break;
    text.replace(at, 2, v);
  }
  return text;
}

bool host_in(std::string_view url, const std::string& host) { return core::on_host(url, host); }
// is_pp_url judges by path alone, so this host test is what keeps a stake or evo page with a
// similar path from being taken for the provider's.
bool foreign(std::string_view url) { return !host_in(url, config::stake_host()) && !host_in(url, config::evo_host()); }

std::string path_of(const std::string& u) { return _path(u); }

double now() { return core::clock().now(); }
std::string elapsed(double since) { return fmt("%.1fs", now() - since); }

}  // namespace

// ---- addresses and targets ----

std::string _path(std::string_view u) {
  auto sep = u.find("://");
  if (sep == std::string_view::npos) return "";
  auto rest = u.substr(sep + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "";
  auto p = rest.substr(slash);
  p = p.substr(0, p.find_first_of("?#"));
  return std::string(p);
}

// The first two paths must stand at the start, while the lobby's may sit deeper, behind a leading
// folder.
bool is_pp_url(std::string_view u) {
  const std::string p = _path(u);
  return !p.empty() && (core::starts_with(p, "/gs2c/") || core::starts_with(p, "/desktop/") ||
                        p.find("/apps/lobby/") != std::string::npos);
}

// Narrower than is_pp_url: lobby and game-load addresses fail here, so _Sess doesn't open
// connections to frames that hold no room.
bool is_room_url(std::string_view u) {
  const std::string p = _path(u);
  return core::starts_with(p, "/desktop/launcher") || core::starts_with(p, "/desktop/baccarat");
}

std::vector<DevToolsTarget> pp_targets() {
  std::vector<DevToolsTarget> out;
  for (auto& t : chrome::own_targets())
    if (is_pp_url(t.url) && foreign(t.url)) out.push_back(std::move(t));
  return out;
}

// Finds the page that carries the game by climbing parent ids from a provider iframe, through
// nested frames, up to a target of type "page". navigate works on that page.
std::optional<DevToolsTarget> host_tab() {
  auto all = chrome::own_targets();
  std::map<std::string, const DevToolsTarget*> by_id;
  for (const auto& t : all) by_id[t.id] = &t;
  for (const auto& t : all) {
    if (t.type != "iframe" || !is_pp_url(t.url)) continue;
    // Remembers the ids already climbed, so parent links that form a circle end the climb instead
    // of looping for good.
    std::set<std::string> seen{t.id};
    std::string up = t.parent_id;
    while (!up.empty() && !seen.count(up)) {
      seen.insert(up);
      auto it = by_id.find(up);
      if (it == by_id.end()) break;
      if (it->second->type == "page") return *it->second;
      up = it->second->parent_id;
    }
  }
  // No iframe led to a page: the provider's own address may be open directly as a tab, which is
  // then the host itself.
  for (const auto& t : all)
    if (t.type == "page" && is_pp_url(t.url)) return t;
  return std::nullopt;
}

std::optional<DevToolsTarget> game_load_frame() {
  for (auto& t : chrome::own_targets())
    if (foreign(t.url) && core::starts_with(path_of(t.url), "/gs2c/")) return t;
  return std::nullopt;
}

// The address in the target list can be older than what the frame shows, so the live address is
// read from the page. It is returned once the document is complete and its ssid equals the listed
// one; an unfinished page answers '', which read_session rejects.
std::optional<std::string> loaded_game_url(const DevToolsTarget& t, double timeout) {
  const auto listed = read_session(t.url, 0);
  if (!listed) return std::nullopt;
  try {
    chrome::Page p(t);
    const json href = p.eval("document.readyState === 'complete' ? location.href : ''", timeout);
    if (!href.is_string()) return std::nullopt;
    const auto shown = read_session(href.get<std::string>(), 0);
    if (!shown || shown->s.ssid != listed->s.ssid) return std::nullopt;
    return href.get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;  // a target that goes or does not answer has not loaded
  }
}

// ---- the frame connection ----

std::optional<int> _find_ctx(chrome::Page& page) {
  json tree;
  try {
    page.send("Page.enable");
    tree = page.send("Page.getFrameTree");
  } catch (const CDPError&) {
    return std::nullopt;
  }
  std::optional<int> found;
  // Depth-first walk of the frame tree. A room target may be the launcher with the baccarat screen
  // nested inside, so the path is tested per frame and the target's own address doesn't decide.
  std::function<void(const json&)> walk = [&](const json& node) {
    // Once a context is found the remaining calls return at once, so the first frame that passes
    // the probe wins.
    if (found || !node.is_object()) return;
    const json* frame = jx::get(node, "frame");
    if (frame && frame->is_object() && core::starts_with(_path(jx::text(*frame, "url")), "/desktop/baccarat")) {
      try {
        chrome::FrameContext ctx(page, jx::text(*frame, "id"), "bq_pp");
        // A matching path isn't enough: the frame's context is taken when the probe script answers
        // exactly true within 6 s.
        if (ctx.eval("pp/probe.js", nullptr, 6.0) == json(true)) found = ctx.id();
      } catch (const CDPError&) {
        // a frame going away while we look: the next one
      }
    }
    if (const json* kids = jx::get(node, "childFrames"); kids && kids->is_array())
      for (const auto& k : *kids) walk(k);
  };
  walk(jx::get(tree, "frameTree") ? tree["frameTree"] : json());
  return found;
}

std::pair<int, int> _offset(chrome::Page& page) {
  try {
    json r = page.eval(chrome::script_call("pp/offset.js"), 6.0);
    if (r.is_object()) return {static_cast<int>(jx::num(r, "x", 0)), static_cast<int>(jx::num(r, "y", 0))};
  } catch (const CDPError&) {
    // an unknown offset clicks as if the frame filled the target
  }
  return {0, 0};
}

// Takes the first candidate whose frame passes _find_ctx; the members are set only then. A given
// target is tried alone, without the room address test. If none fits it throws CDPError, which is
// how callers learn that there is no room to work on.
_Sess::_Sess(const std::optional<DevToolsTarget>& given) {
  std::vector<DevToolsTarget> candidates;
  if (given) candidates.push_back(*given);
  else
    for (auto& t : pp_targets())
      if (is_room_url(t.url)) candidates.push_back(std::move(t));
  // Replaced by a connection error if one occurs. A target that connects but has no room context
  // leaves the text as it was.
  std::string last = "방 화면 프레임이 없습니다";
  for (const auto& c : candidates) {
    std::unique_ptr<chrome::Page> p;
    try {
      p = std::make_unique<chrome::Page>(c);
    } catch (const CDPError& e) {
      last = e.what();
      continue;
    }
    if (auto ctx = _find_ctx(*p)) {
      target = c;
      context = *ctx;
      // Must run before the move below, which empties p. click later adds this offset, since
      // positions found inside the frame are relative to the frame and not to the target that
      // receives the mouse.
      std::tie(ox, oy) = _offset(*p);
      page = std::move(p);
      return;
    }
  }
  throw CDPError(last);
}

// A string beginning with '[' or '{' is taken for JSON text and parsed, with null if it doesn't
// parse. Other strings and values pass unchanged, so plain text answers survive.
json _Sess::js(const std::string& expr, double timeout) {
  json v = chrome::FrameContext(*page, context).eval_js(expr, timeout);
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (!s.empty() && (s[0] == '[' || s[0] == '{')) {
      json j = jx::parse(s);
      return j.is_discarded() ? json(nullptr) : j;
    }
  }
  return v;
}

json _Sess::run(std::string_view script, const json& arg, double timeout) {
  return js(chrome::script_call(std::string("pp/") + std::string(script), arg, "pp/common.js"), timeout);
}

// ---- reading ----

json snap(_Sess& s) {
  // A lost connection or an odd reply becomes null, not an exception. The readers below therefore
  // accept null and report "unknown" or no value, which lets polling loops simply read again.
  try {
    json r = s.run("snap.js");
    return r.is_object() ? r : json(nullptr);
  } catch (const CDPError&) {
    return nullptr;
  }
}

// The answer is an object in either case: a failure has ok false and a short `why`, which click
// callers compare by prefix and put into the bet's reason.
json locate(_Sess& s, const std::string& kind, const std::string& key) {
  try {
    json r = s.run("locate.js", {{"kind", kind}, {"key", key}});
    if (!r.is_object()) return {{"ok", false}, {"why", "bad_reply"}};
    return r;
  } catch (const CDPError& e) {
    return {{"ok", false}, {"why", "cdp:" + core::utf8_cut(e.what(), 60)}};
  }
}

ClickResult click(_Sess& s, const std::string& kind, const std::string& key, double settle) {
  if (!ARMED()) return {false, "not_armed"};
  table_kit::ClickOptions opt;
  opt.tries = 6;
  // These refusals come from a page in motion or something briefly lying over the button, so they
  // count as passing ones.
  opt.passing = [](const std::string& why) {
    return core::starts_with(why, "hit_other") || why == "offscreen" || why == "moving";
  };
  opt.dx = s.ox;
  opt.dy = s.oy;
  // The position is handed over as a function and not as a value, so the button can be located
  // afresh if it has moved.
  return table_kit::safe_click(*s.page, [&] { return locate(s, kind, key); }, settle, opt);
}

// Order decides where signs disagree: an expired session beats everything, then a running
// countdown, then the message, then a countdown at 0, and last the mere presence of spots. With cd
// 7 and a "closed" text the result is open with 7 s; with cd 0 and "place your" it is open without
// seconds. The seconds are given only for a positive countdown.
std::pair<std::string, std::optional<double>> _phase(const json& st) {
  if (!st.is_object() || !jx::is_true(st, "ok")) return {"unknown", std::nullopt};
  const std::string msg = core::lower_ascii(jx::text(st, "msg"));
  auto has = [&](std::string_view w) { return msg.find(w) != std::string::npos; };
  if (has("만료") || has("재연결") || has("expired") || has("reconnect")) return {"dead", std::nullopt};
  auto cd = core::_num(jx::get(st, "cd"));
  if (const json* c = jx::get(st, "cd"); c && c->is_number() && cd && *cd > 0) return {"open", *cd};
  if (has("마감") || has("closed") || has("no more")) return {"closed", std::nullopt};
  if (has("가능") || has("place your")) return {"open", std::nullopt};
  if (const json* c = jx::get(st, "cd"); c && c->is_number() && cd && *cd == 0) return {"closed", std::nullopt};
  if (const json* sp = jx::get(st, "spots"); sp && !sp->is_null()) return {"closed", std::nullopt};
  return {"unknown", std::nullopt};
}

std::string phase(const json& st) { return _phase(st).first; }

// A missing, non-text or empty code is no code, so two unread rooms never look like a known table.
std::optional<std::string> table_code(const json& st) {
  if (!st.is_object()) return std::nullopt;
  auto c = jx::get(st, "code");
  if (!c || !c->is_string() || c->get_ref<const std::string&>().empty()) return std::nullopt;
  return c->get<std::string>();
}

// The screen shows the internal code, while entering needs the public number; the lobby feed links
// the two. Without a feed row for the code there is no id.
std::optional<std::string> table_id(const json& st) {
  try {
    auto code = table_code(st);
    if (!code) return std::nullopt;
    auto row = pp_feed::table_by_code(*code);
    if (!row) return std::nullopt;
    return (*row)->id;
  } catch (...) {
    return std::nullopt;  // a read, never a failure
  }
}

std::string table_name(const json& st) {
  auto id = table_id(st);
  if (!id) return "";
  auto row = pp_feed::table_by_id(*id);
  return row ? (*row)->name : "";
}

// Both main spots must be present and not null. The tie spot isn't required, and a bet on it still
// passes through this test.
bool in_room(const json& st) {
  if (!st.is_object() || !jx::is_true(st, "ok")) return false;
  const json* sp = jx::get(st, "spots");
  return sp && sp->is_object() && sp->contains("P") && !(*sp)["P"].is_null() && sp->contains("B") &&
         !(*sp)["B"].is_null();
}

// An unreadable balance is no value and not 0, so _place_in can tell "not read yet" from an empty
// account and wait for it.
std::optional<double> balance(const json& st) {
  if (!st.is_object()) return std::nullopt;
  const json* b = jx::get(st, "bal");
  if (!b || !b->is_number()) return std::nullopt;
  return b->get<double>();
}

namespace {
std::optional<double> total_of(const json& st) {
  if (!st.is_object()) return std::nullopt;
  const json* b = jx::get(st, "total");
  if (!b || !b->is_number()) return std::nullopt;
  return b->get<double>();
}

std::vector<double> chips_where(const json& st, bool enabled_only) {
  // The set sorts the chips in ascending order and drops repeats: 5, 1, 5 becomes 1, 5. Chips
  // without a positive value are left out.
  std::set<double> vs;
  if (st.is_object())
    if (const json* cs = jx::get(st, "chips"); cs && cs->is_array())
      for (const auto& c : *cs) {
        if (!c.is_object()) continue;
        if (enabled_only && jx::truthy(c.value("dis", json(false)))) continue;
        auto v = core::_num(jx::get(c, "v"));
        if (v && *v > 0) vs.insert(*v);
      }
  return {vs.begin(), vs.end()};
}
}  // namespace

std::vector<double> chip_values(const json& st) { return chips_where(st, false); }

std::optional<table_kit::ChipPlan> chip_plan(double amount, const std::vector<double>& chips) {
  return table_kit::chip_plan(amount, chips, MAX_CHIPS, 0.01);
}

// Opens a fresh connection per call and closes it on return, so it suits slow polling; _place_in
// keeps one _Sess for the whole bet instead. The null result is also what leave waits for.
json state() {
  try {
    _Sess s;
    json st = snap(s);
    if (!st.is_object()) return nullptr;
    auto [ph, left] = _phase(st);
    st["phase"] = ph;
    st["left"] = left ? json(*left) : json(nullptr);
    return st;
  } catch (...) {
    return nullptr;  // no room frame to reach
  }
}

// ---- betting ----

void _clog(std::string_view line) {
  static const table_kit::ChipsLog log("[PP]");
  log(line);
}

// Turns loose input into a side letter and a finite positive amount before a connection is made,
// so bad arguments touch nothing on the page.
Placement place_bet(const std::string& side, const json& amount) {
  if (!ARMED()) return {false, 0, "ARMED 가 꺼져 있습니다 (pp_room.ARMED = True 여야 배팅합니다)", {"not_armed"}};
  const std::string t = core::trim(side);
  const std::string low = core::lower_ascii(t);
  char sk = 0;
  // Without an alias the first letter decides, in upper case: "Tie bet" isn't in the table but
  // gives 'T'. Anything that doesn't end as P, B or T is refused next.
  if (auto it = _SIDE_ALIASES.find(low); it != _SIDE_ALIASES.end()) sk = it->second;
  else if (!t.empty()) sk = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
  if (sk != 'P' && sk != 'B' && sk != 'T') return {false, 0, say("모르는 자리: %s", {side}), {"unknown_side", {{"side", side}}}};
  std::optional<double> amt = amount.is_string() ? core::parse_number(amount.get<std::string>())
                              : amount.is_number() ? std::optional<double>(amount.get<double>())
                                                   : std::nullopt;
  // NaN has to be caught here, because the comparison with 0 below is false for it and would let
  // it through.
  if (!amt || !std::isfinite(*amt)) return {false, 0, "금액이 숫자가 아닙니다", {"bad_amount"}};
  if (*amt <= 0) return {false, 0, "금액이 0 입니다", {"zero_amount"}};
  try {
    _Sess s;
    return _place_in(s, sk, *amt);
  } catch (const std::exception& e) {
    return {false, 0, e.what(), {}};
  }
}

// Places the amount chip by chip. `cur_total` is the table's total as last read, `placed` is what
// this call has seen arrive, and `doubt` marks an outcome the screen didn't confirm. A chip counts
// after the total has risen by its value; the first surprise stops the loop, so an error can't be
// repeated with the next chip.
Placement _place_in(_Sess& s, char sk, double amount) {
  const double t0 = now();
  const std::string side(1, sk);
  json st = snap(s);
  if (!in_room(st)) return {false, 0, "방 안이 아닙니다", {"not_at_table"}};
  auto [ph, left] = _phase(st);
  if (ph != "open") return {false, 0, say("배팅 시간이 아닙니다 (%s)", {ph}), {"not_bet_time", {{"phase", ph}}}};
  // `left` is empty when the phase came from the message alone. Then no time limit can be applied
  // and the bet goes on.
  if (left && *left < MIN_LEFT)
    return {false, 0, fmt("남은 시간 %.1f초 — 너무 짧습니다", *left), {"time_short", {{"secs", fmt("%.1f", *left)}}}};
  // Disabled chips are excluded before planning, so the plan never depends on a chip that can't be
  // pressed.
  const auto usable = chips_where(st, true);
  if (usable.empty()) return {false, 0, "누를 수 있는 칩이 없습니다 (잔액 부족?)", {"no_chips"}};
  const auto plan = chip_plan(amount, usable);
  // A remainder under half a cent is float noise and passes; a real one is refused before the
  // first click, so no partial stake is laid knowingly.
  if (!plan || plan->plan.empty() || plan->left > 0.004)
    return {false, 0, say("칩(%s)으로 %s 를 만들 수 없습니다 (남는 %s)",
                          {list_text(usable), num(amount), num(plan ? plan->left : amount)}),
            {"chip_unmakeable", {{"chips", list_text(usable)}, {"amount", amount}}}};
  // Kept for comparison before each chip: a room that changes under the bet must not receive the
  // rest of it.
  const auto code = table_code(st);

  auto start_bal = balance(st);
  auto start_total = total_of(st);
  // Up to 12 rereads with 0.3 s pauses, so about 3.6 s plus reading time. Balance and total are
  // taken from the same snapshot to describe one moment. Betting time may run out meanwhile, which
  // the loop below checks again before a chip.
  for (int i = 0; i < 12 && !start_bal; ++i) {
    core::clock().sleep_for(core::Seconds(0.3));
    json again = snap(s);
    if (auto b = balance(again)) {
      start_bal = b;
      start_total = total_of(again);
      st = again;
    }
  }
  if (!start_bal) {
    _clog(say("배팅 보류: 잔액을 못 읽었습니다 (%s)", {jx::text(st, "bal_txt")}));
    return {false, 0, "잔액을 못 읽었습니다", {"no_balance"}};
  }
  // The small margin lets an amount equal to the balance pass despite float rounding. In the
  // message fmt fills the number and turns "%%s" into "%s", which say then fills with the amount.
  if (amount > *start_bal + 0.001)
    return {false, 0, say(fmt("잔액 부족 (%.2f < %%s)", *start_bal), {num(amount)}),
            {"low_balance", {{"bal", *start_bal}, {"amount", amount}}}};

  _clog(say("── %s %s 시작 · 방 %s · 잔액 %s · 총배팅 %s · 칩 %s",
            {side, num(amount), code.value_or("None"), fmt("%.2f", *start_bal),
             start_total ? num(*start_total) : "None", list_text(plan->plan)}));
  double placed = 0, cur_bal = *start_bal, cur_total = start_total.value_or(0);
  bool doubt = false;
  // Also serves as the flag for "nothing stopped the loop": the confirm step and the partial check
  // compare with this exact text, so all three places must change together.
  std::string message = "완료";
  core::Reason rc{"done"};
  auto read = [&] { return snap(s); };
  // A rise of `got` that is not the chip: one undo, then the total is read
  // again. What the undo did not take off stands on the table and counts.
  auto wrong_chip = [&](double got) {
    doubt = true;
    ClickResult ur = click(s, "undo", "", 0.2);
    json after;
    bool fell = false;
    // If the undo click itself failed, `after` stays null and the total that raised the alarm is
    // used below.
    if (ur.ok) {
      auto w = table_kit::wait(read, [&](const json& x) {
        auto t = total_of(x);
        return t && *t <= cur_total + 0.005;
      }, 1.5);
      after = w.snap;
      fell = w.met;
    }
    const auto t = total_of(after);
    // Example: the total was 10, rose to 15, and the undo didn't help. A reread of 15 leaves 5 on
    // the table; if nothing could be read, `got` stands in for it.
    const double stays = fell ? 0.0 : core::round2((t ? *t : got) - cur_total);
    if (stays <= 0.005) {
      _clog(say("   undo → 총배팅 %s %s", {t ? num(*t) : "None", elapsed(t0)}));
      message = "엉뚱한 금액이 걸려 물렸습니다 — 화면 확인 필요";
      rc = {"stray_amount_undone"};
      return;
    }
    _clog(say("   undo 했지만 총배팅 %s (%s) → %s 은(는) 놓인 것으로 셈 %s",
              {t ? num(*t) : "None", ur.ok ? std::string("안 줄었다") : ur.why, num(stays), elapsed(t0)}));
    // Money that stays is added to both sums, so the answer reports it as staked although the bet
    // as a whole isn't ok.
    placed = core::round2(placed + stays);
    cur_total = core::round2(cur_total + stays);
    message = say("엉뚱한 금액 %s 이(가) 걸렸고 물리지 못해 배팅에 넣었습니다 — 화면 확인 필요", {num(stays)});
    rc = {"stray_amount_kept", {{"amount", stays}}};
  };

  for (double chip : plan->plan) {
    // Read anew for each chip, since the previous one may have taken seconds. An unreadable
    // snapshot stops the bet just as a changed room does.
    json now_st = snap(s);
    if (!now_st.is_object() || table_code(now_st) != code) {
      message = "방이 바뀌었습니다 — 멈춤";
      rc = {"table_changed"};
      break;
    }
    auto [p2, left2] = _phase(now_st);
    if (p2 != "open" || (left2 && *left2 < MIN_LEFT)) {
      message = say("배팅 시간이 끝나 %s 만 들어갔습니다", {num(placed)});
      rc = {"time_over", {{"placed", placed}}};
      break;
    }
    if (auto b = balance(now_st)) cur_bal = *b;
    if (auto t = total_of(now_st)) {
      // The table let go of the hand under the stake: no chip goes into the next one.
      if (placed > 0 && core::hand_let_go(*t, cur_total)) {
        _clog(say("   총배팅 %s → %s: 테이블이 이 판을 닫음 → 더 놓지 않음 %s", {num(cur_total), num(*t), elapsed(t0)}));
        message = say("배팅 시간이 끝나 %s 만 들어갔습니다", {num(placed)});
        rc = {"time_over", {{"placed", placed}}};
        break;
      }
      // The rise is measured from the total just before the click, so a change between two chips
      // isn't credited to the next one.
      cur_total = *t;
    }

    // The key is the value's short form, "5" and not "5.0". The chip is selected again for each
    // step, even when the same value follows.
    ClickResult cr = click(s, "chip", chip_key(chip), 0.08);
    // Something lying over the chip may take longer to go than click's own attempts last, hence
    // three more rounds 0.4 s apart. Other refusals end the bet at once.
    for (int again = 0; !cr.ok && core::starts_with(cr.why, "hit_other") && again < 3; ++again) {
      core::clock().sleep_for(core::Seconds(0.4));
      cr = click(s, "chip", chip_key(chip), 0.08);
    }
    if (!cr.ok) {
      message = say("칩 %s 을 못 누름 (%s)", {num(chip), cr.why});
      rc = {"chip_click_fail", {{"chip", chip}, {"why", cr.why}}};
      break;
    }
    ClickResult sr = click(s, "spot", side, 0.05);
    if (!sr.ok) {
      message = say("칸을 안 눌렀습니다 (%s)", {sr.why});
      rc = {"spot_click_fail", {{"why", sr.why}}};
      break;
    }
    // With a total of 10 and a chip of 5 the wait ends at 14.995 or more; the half cent absorbs
    // rounding.
    const double want = cur_total + chip - 0.005;
    auto [last, seen] = table_kit::wait(read, [&](const json& x) {
      auto t = total_of(x);
      return t && *t >= want;
    }, 1.5);
    if (!seen) {
      auto lt = total_of(last);
      // Separates no rise at all, where the page may merely lag, from a rise that is too small,
      // which goes straight to the undo below.
      if (!(lt && *lt > cur_total + 0.005)) {
        _clog(say("   %s 눌렀는데 1.5초 동안 총배팅 변화 없음 (%s) %s",
                  {num(chip), lt ? num(*lt) : "None", elapsed(t0)}));
        // A lagging page can still put the chip down: read on for it, and
        // press nothing more in this window while it is unseen.
        auto [late, late_met] = table_kit::wait_late_chip(
            read,
            [&](const json& x) {
              auto t = total_of(x);
              return t && *t > cur_total + 0.005;
            },
            [](const json& x) { return x.is_object() && _phase(x).first == "open"; });
        // The late reading replaces the old one, so the size checks below also apply to a chip
        // that arrived late.
        if (late) last = *late;
        lt = total_of(last);
        _clog(say("   %s %s (총배팅 %s) %s", {num(chip), late_met ? "늦게 들어감" : "끝내 안 보임 — 이 창에서 더 안 누름",
                                               lt ? num(*lt) : "None", elapsed(t0)}));
        if (!late_met) {
          doubt = true;
          message = "칸에 칩이 안 보입니다 (확인 필요)";
          rc = {"chip_unseen"};
          break;
        }
      }
      if (*lt < want) {
        // Less than the chip went on: a smaller chip was still selected.
        _clog(say("   %s 눌렀는데 총배팅 %s → %s (칩보다 적게 늘었다) → undo %s",
                  {num(chip), num(cur_total), num(*lt), elapsed(t0)}));
        wrong_chip(*lt);
        break;
      }
    }
    const double got = *total_of(last);
    // The upper bound matters as much as the lower: with a total of 10 and a chip of 5, a reading
    // of 20 passed the wait above but means that more than this chip went on.
    if (got > cur_total + chip + 0.005) {
      _clog(say("   %s 눌렀는데 총배팅 %s → %s (칩보다 많이 늘었다) → undo %s",
                {num(chip), num(cur_total), num(got), elapsed(t0)}));
      wrong_chip(got);
      break;
    }
    cur_total = got;
    // Rounding at each step keeps sums of chips such as 0.1 and 0.2 from drifting away from whole
    // cents.
    placed = core::round2(placed + chip);
    if (auto b = balance(last)) cur_bal = *b;
    _clog(say("   %s → 총배팅 %s · 잔액 %s %s", {num(chip), num(cur_total), num(cur_bal), elapsed(t0)}));
  }

  // Runs only if all chips were seen and nothing stopped the loop. A stopped bet gets no confirm
  // click here and keeps its own message.
  if (placed > 0 && !doubt && message == "완료") {
    json c_st = snap(s);
    // Empty when the table shows no confirm button; the balance check then follows directly.
    const std::string cid = jx::text(c_st, "confirm");
    if (!cid.empty()) {
      ClickResult cr = click(s, "confirm", "", 0.2);
      _clog(say("   확인 버튼(%s) %s %s", {cid, cr.ok ? std::string("누름") : "못 누름 " + cr.why, elapsed(t0)}));
      if (!cr.ok) {
        doubt = true;
        message = "확인 버튼을 못 눌렀습니다";
        rc = {"confirm_fail"};
      }
    }
    if (!doubt) {
      // The balance must fall by the stake within 4 s: from 100 with 15 placed it has to reach
      // 85.005 or less. Chips on the spot are what the page shows; the lower balance is taken as
      // the server's acceptance.
      const double target = *start_bal - placed + 0.005;
      auto [last, fell] = table_kit::wait(read, [&](const json& x) {
        auto b = balance(x);
        return b && *b <= target;
      }, 4.0);
      if (!fell) {
        auto lb = balance(last);
        _clog(say("   잔액이 %s 만큼 줄지 않음 (%s) %s", {num(placed), lb ? num(*lb) : "None", elapsed(t0)}));
        doubt = true;
        message = "칸에는 놓였지만 서버 확인(잔액 변화)이 없습니다";
        rc = {"no_server_ack"};
      }
    }
  }
  if (doubt) {
    // A total that rose late is still money on the table: the answer never
    // says less than the total shows beyond where the bet began.
    const auto t = total_of(snap(s));
    // Measured from the total before the bet, so earlier stakes aren't counted: a start of 2 and a
    // total of 12 show 10, which replaces a `placed` of 5. An unread total shows 0 and changes
    // nothing.
    const double shown = t ? core::round2(*t - start_total.value_or(0)) : 0.0;
    if (shown > placed + 0.005) {
      _clog(say("   총배팅 %s — 확정 %s 보다 많이 놓여 있음 → %s 로 셈 %s",
                {num(*t), num(placed), num(shown), elapsed(t0)}));
      placed = shown;
    }
  }
  if (placed > 0 && placed < amount - 0.005 && message == "완료") {
    message = say("%s 중 %s 만 들어갔습니다", {num(amount), num(placed)});
    rc = {"partly_placed", {{"amount", amount}, {"placed", placed}}};
  }
  // A false ok doesn't mean that nothing was staked. The caller has to look at `placed` before
  // trying again, or the stake could be doubled.
  const bool ok = std::abs(placed - amount) <= 0.005 && !doubt;
  _clog(say("── 끝: 목표 %s · 확정 %s · 불확실 %s · %s · %s",
            {num(amount), num(placed), doubt ? "True" : "False", elapsed(t0), message}));
  return {ok, placed, message, rc};
}

bool cancel_last() {
  if (!ARMED()) return false;
  try {
    _Sess s;
    // One press of undo. True says that the click went through; the total isn't read to see what
    // came off.
    return click(s, "undo", "", 0.1).ok;
  } catch (const CDPError&) {
    return false;
  }
}

// ---- entering and leaving ----

namespace {
// Not recursive: code that holds it must use session_locked directly, as session_ok does, and not
// call session or set_session.
std::mutex session_m;
// Takes no lock itself; the caller must hold session_m for as long as it uses the reference.
Session& session_locked() {
  static Session s;
  return s;
}

// The query values of `key`, decoded as a form.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  // "a%2Bb+c" becomes "a+b c". A '%' without two hex digits after it is kept as it is, which also
  // keeps std::stoi from throwing.
  auto decode = [](std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '+') out.push_back(' ');
      else if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
        out.push_back(static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16)));
        // Skips the two digits; the loop's own step passes the '%'.
        i += 2;
      } else {
        out.push_back(v[i]);
      }
    }
    return out;
  };
  // Names are decoded before comparison too, and the first non-blank value wins: "ssid=&ssid=x"
  // gives "x".
  for (const auto& part : core::split(query, '&')) {
    auto eq = part.find('=');
    if (eq == std::string::npos) continue;
    if (decode(std::string_view(part).substr(0, eq)) != key) continue;
    std::string v = decode(std::string_view(part).substr(eq + 1));
    if (!v.empty()) return v;  // a blank value counts as absent
  }
  return std::nullopt;
}

constexpr const char* LOBBY_EXTRA = "eyJsYXVuY2hTb3VyY2UiOiJsY0xvYmJ5IiwicmVmZXJlciI6IjEwNCJ9";
}  // namespace

std::string form_encode(std::string_view v) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so a UTF-8 letter becomes several escapes: "a é" gives "a+%C3%A9". The
  // unsigned type is needed for isalnum and for the shift into HEX, where a negative char would
  // index outside the table.
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') out.push_back(static_cast<char>(c));
    else if (c == ' ') out.push_back('+');
    else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

// Returns a copy, so callers can build addresses from one consistent session after the lock is
// released.
Session session() {
  std::lock_guard g(session_m);
  return session_locked();
}

void set_session(const Session& s) {
  std::lock_guard g(session_m);
  session_locked() = s;
}

// Reads a session out of a game address and stores nothing. A host, "/gs2c/" in the path and a
// non-blank ssid are required; cid may be missing and is then "". `at` is passed through
// untouched, so callers that merely compare sessions give 0.
std::optional<SessionRead> read_session(const std::string& u, double at) {
  auto sep = u.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  const std::string scheme = u.substr(0, sep);
  std::string rest = u.substr(sep + 3);
  // The fragment goes first, so a '?' or '&' behind the '#' can't be taken for part of the query.
  rest = rest.substr(0, rest.find('#'));
  auto q = rest.find('?');
  const std::string query = q == std::string::npos ? "" : rest.substr(q + 1);
  const std::string before = rest.substr(0, q);
  auto slash = before.find('/');
  const std::string host = before.substr(0, slash);
  const std::string path = slash == std::string::npos ? "" : before.substr(slash);
  if (host.empty() || path.find("/gs2c/") == std::string::npos) return std::nullopt;
  auto ssid = query_value(query, "ssid");
  if (!ssid) return std::nullopt;
  SessionRead r;
  r.s.host = host;
  r.s.ssid = *ssid;
  r.s.cid = query_value(query, "cid").value_or("");
  // Built anew from ssid and cid instead of keeping the address read, which may point at a
  // particular game. leave navigates here. The values were decoded above and so must be encoded
  // again.
  r.s.lobby_url = scheme + "://" + host + "/gs2c/game/load?ssid=" + form_encode(*ssid) + "&cid=" + form_encode(r.s.cid);
  r.s.at = at;
  r.lang = query_value(query, "lang");
  if (!r.lang) r.lang = query_value(query, "language");
  return r;
}

std::string start_address(const Session& s, const std::string& table_id, const std::string& loader,
                          const std::string& lang) {
  // The table's public number goes in twice, as symbol and operatorGameId. All values pass through
  // form_encode, so an ssid with '+' or '&' can't break the query.
  const std::pair<const char*, std::string> q[] = {
      {"cid", s.cid},           {"symbol", table_id},        {"ssid", s.ssid},
      {"common_components_theme", "stake"}, {"launchSource", "lcLobby"}, {"gameLoaderKey", loader},
      {"operatorGameId", table_id}, {"launchInfo", "lobby"},   {"lang", lang},
      {"language", lang},       {"referer", "104"},          {"lobbyExtraData", LOBBY_EXTRA}};
  std::string url = "https://" + s.host + "/gs2c/lobby/game/start?";
  bool first = true;
  for (const auto& [k, v] : q) {
    url += (first ? "" : "&") + std::string(k) + "=" + form_encode(v);
    first = false;
  }
  return url;
}

// An address without a session leaves the stored one as it was. On success host, ids and lobby
// address are replaced as a whole under one lock.
bool set_session_from_url(const std::string& u) {
  auto r = read_session(u, core::clock().wall_now());
  if (!r) return false;
  std::lock_guard g(session_m);
  auto& s = session_locked();
  const std::string lang = s.lang;  // the entry sets the language itself
  s = r->s;
  s.lang = lang;
  return true;
}

// Tells that a session is stored, not that the provider still accepts it; enter_table notices an
// expired one by the "dead" phase.
bool session_ok() {
  std::lock_guard g(session_m);
  return !session_locked().host.empty() && !session_locked().ssid.empty();
}

std::optional<std::string> start_url(const std::string& table_id, const std::string& lang) {
  const Session s = session();
  if (s.host.empty() || s.ssid.empty()) return std::nullopt;
  // The language is the argument, else the session's, else "ko".
  return start_address(s, table_id, "baccarat", !lang.empty() ? lang : !s.lang.empty() ? s.lang : "ko");
}

// "ok" means that the move was requested, not that the new screen is up; enter_table and leave
// poll state for that.
std::string navigate(const std::string& url, double timeout) {
  auto tab = host_tab();
  if (!tab) return "no_tab";
  try {
    chrome::Page p(*tab);
    // On a stake page the game sits in an iframe, so a script changes the iframe's address and the
    // page around it stays. Otherwise the tab itself shows the game and is navigated as a whole.
    if (host_in(tab->url, config::stake_host())) {
      json r = p.eval(chrome::script_call("pp/nav_iframe.js", url), timeout);
      if (r == "ok") return "ok";
      if (r == "no_iframe") return "no_iframe";
      return "error";
    }
    p.send("Page.navigate", {{"url", url}}, timeout);
    return "ok";
  } catch (const CDPError&) {
    return "error";
  }
}

bool enter_table(const std::string& table_id, double timeout) {
  auto url = start_url(table_id);
  if (!url) {
    _clog("입장 실패: 세션(ssid) 없음");
    return false;
  }
  // The room shown before the move, if any. It spares a move to a table already open, and later
  // tells the new screen from the old one.
  std::optional<std::string> before;
  try {
    json st = state();
    before = table_code(st);
    if (before)
      if (auto row = pp_feed::table_by_code(*before); row && (*row)->id == table_id) return true;
  } catch (...) {
    // the test for an open table is a shortcut only
  }
  const double t0 = now();
  const std::string r = navigate(*url);
  if (r != "ok") {
    _clog(say("입장 실패: %s (%s)", {table_id, r}));
    return false;
  }
  while (now() - t0 < timeout) {
    core::clock().sleep_for(core::Seconds(0.4));
    json st = state();
    auto code = table_code(st);
    // A readable room isn't proof of arrival, since the old one may still answer; the code must
    // differ from the earlier one. With no earlier room any code will do.
    if (in_room(st) && code && code != before) {
      json last = st;
      const double wait_from = now();
      // The balance can appear after the table does. This wait has its own 30 s, so the call may
      // outlast `timeout`, and the entry counts as done even if no balance came.
      while (!balance(last) && now() - wait_from < 30.0) {
        core::clock().sleep_for(core::Seconds(0.5));
        json again = state();
        // A failed read keeps the last good snapshot.
        if (again.is_object()) last = again;
      }
      auto b = balance(last);
      _clog(say("입장: %s → 코드 %s (%s초, 잔액 %s)",
                {table_id, *code, fmt("%.1f", now() - t0), b ? num(*b) : "None"}));
      return true;
    }
    // The room shown before the move may still read for a moment (the
    // frame has not committed yet); only another room's expired screen ends
    // the entry.
    if (phase(st) == "dead" && (!before || code != before)) {
      _clog(say("입장: 세션 만료 화면 (%s)", {table_id}));
      return false;
    }
  }
  _clog(say("입장: %s 화면이 안 떴다 (%s초)", {table_id, fmt("%.1f", now() - t0)}));
  return false;
}

bool leave(double timeout) {
  // Without a session there is no lobby address to go to, so this fails even before looking
  // whether a room is open.
  if (!session_ok()) return false;
  // No readable room counts as having left, both here and in the wait after the move.
  if (state().is_null()) return true;
  const std::string r = navigate(session().lobby_url);
  if (r != "ok") {
    _clog(say("나가기 실패: %s", {r}));
    return false;
  }
  const double t0 = now();
  while (now() - t0 < timeout) {
    core::clock().sleep_for(core::Seconds(0.4));
    if (state().is_null()) return true;
  }
  return false;
}

}  // namespace brisquel::pp_room
