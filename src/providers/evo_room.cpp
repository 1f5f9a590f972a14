/*
 * Reads and clicks the live table inside the browser's game tab, and turns what it reads into
 * phases, chip values and click plans. Page scripts go through run, which opens the tab and hands
 * them to eval; eval finds the frame that holds the room and remembers its context per browser
 * target, so later calls skip the search. Clicks are sent as mouse events at page coordinates,
 * which the role-based clicks first look up with a script. Lobby actions come in as hooks held
 * under a mutex, so leaving a room depends on which hooks have been set. The parsing and planning
 * functions touch no browser.
 */
#include "providers/evo_room.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "providers/evo_hooks.h"
#include "browser/frame_context.h"
#include "browser/tabs.h"
#include "core/best_effort.h"
#include "core/clock.h"
#include "providers/clock_text.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/random.h"
#include "core/text.h"

namespace brisquel::chrome {

namespace {
std::mutex g_hooks_m;
LobbyHooks g_hooks;
}  // namespace

void set_lobby_hooks(LobbyHooks hooks) {
  std::lock_guard g(g_hooks_m);
  g_hooks = std::move(hooks);
}

// Returns a copy, so callers run the hooks without holding the mutex, and a hook may itself read
// or replace the set without deadlock.
LobbyHooks lobby_hooks() {
  std::lock_guard g(g_hooks_m);
  return g_hooks;
}

}  // namespace brisquel::chrome

namespace brisquel::roomctl {

using chrome::CDPError;
using chrome::FrameContext;
using chrome::Page;
using chrome::script_call;

namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::string upper_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The cached room context: one per process, with the target it belongs to.
struct Ctx {
  // Covers target and id together, so a reader cannot pair one tab's target with another tab's
  // context.
  std::mutex m;
  std::string target;
  std::optional<int> id;
};
Ctx& ctx() {
  static Ctx c;
  return c;
}

// A different target counts as a miss, because an execution context id means something only within
// its own target.
std::optional<int> cached_ctx(const std::string& target) {
  auto& c = ctx();
  std::lock_guard g(c.m);
  if (c.target != target) return std::nullopt;
  return c.id;
}

void store_ctx(const std::string& target, std::optional<int> id) {
  auto& c = ctx();
  std::lock_guard g(c.m);
  c.target = target;
  c.id = id;
}

const char* NOCTX = "__NOCTX__";

// Wraps js so that it returns the marker when the document has no Player bet spot. This tells a
// context that still answers but no longer shows the table from a real result. js is placed inside
// return (...), so it must be an expression, not a list of statements.
std::string guarded(const std::string& js) {
  return "(() => { if (!document.querySelector('[data-role=\"bet-spot-Player\"]')) return '" + std::string(NOCTX) +
         "'; return (" + js + "); })()";
}

}  // namespace

// ---- pure ----

std::string phase(const std::optional<std::string>& status, const RoomState* st) {
  // The tests run in order and the first match wins: "Bets closed, wait for next game" gives
  // closed, not wait. Text that matches nothing gives unknown even when st is passed, since st is
  // consulted only for an empty status.
  std::string s = upper_ascii(status.value_or(""));
  if (contains(s, "PLACE YOUR BET") || contains(s, "PLACE BET")) return "open";
  if (contains(s, "BETS CLOSED") || contains(s, "NO MORE BETS")) return "closed";
  if (contains(s, "NEXT GAME") || contains(s, "SHUFFL") || contains(s, "WAIT")) return "wait";
  // Every RoomState carries bet_open (the immersive view has no status line).
  if (s.empty() && st) return st->bet_open ? "open" : "closed";
  return "unknown";
}

std::optional<double> chip_amount(std::string_view label) {
  std::u32string s = core::utf8_decode(core::lower_ascii(core::trim(label)));
  std::u32string out;
  // Commas are dropped as thousands separators, so "1,000" reads as 1000. The last four characters
  // are invisible text-direction marks that would otherwise make the label fail the digit check.
  static const std::u32string drop = U",₩$€£¥₹￦원 \u00a0\u2066\u2067\u2068\u2069";
  for (char32_t c : s)
    if (drop.find(c) == std::u32string::npos) out.push_back(c);
  if (out.empty()) return std::nullopt;
  double mult = 1;
  // The suffix is taken off before the digits are checked: "₩2.5K" becomes "2.5k", then 2.5 times
  // 1000, which is 2500.
  switch (out.back()) {
    case U'k': mult = 1e3; out.pop_back(); break;
    case U'm': mult = 1e6; out.pop_back(); break;
    case U'b': mult = 1e9; out.pop_back(); break;
    default: break;
  }
  std::string rest = core::utf8_encode(out);
  // Only a plain decimal number reads (no sign, no exponent).
  if (rest.empty() || rest.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  auto v = core::parse_number(rest);
  if (!v) return std::nullopt;
  return *v * mult;
}

// Greedy, largest chip first, with each chip usable many times: 70 from chips of 25, 10 and 5
// gives 25, 25, 10, 10. Whatever no chip can cover stays in left.
ChipPlan chip_plan(double amount, const std::vector<RoomChip>& chips, int max_clicks) {
  std::vector<std::pair<double, const RoomChip*>> valued;
  // Unreadable labels are skipped. A zero chip must be too: it would never reduce left, and the
  // loop below would click it up to the limit.
  for (const auto& c : chips)
    if (auto a = chip_amount(c.label); a && *a != 0) valued.emplace_back(*a, &c);
  std::stable_sort(valued.begin(), valued.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  ChipPlan out;
  out.left = amount;
  // Money has two decimals: what the subtractions leave below a cent is
  // floating-point dust, not an uncovered part of the stake.
  auto done = [&] {
    out.left = std::max(0.0, core::round2(out.left));
    return out;
  };
  for (const auto& [a, c] : valued) {
    // The tolerance keeps the last chip of an exact stake: 0.3 in chips of 0.1 leaves
    // 0.09999999999999998 after two, which a plain comparison with 0.1 would refuse.
    while (out.left >= a - 1e-9) {
      out.plan.push_back(*c);
      out.left -= a;
      if (static_cast<int>(out.plan.size()) >= max_clicks) {
        done();
        // Read after done() has rounded left, so a stake finished exactly on the last allowed
        // click is not reported as capped. With 30, chips of 10 and a limit of 2, left is 10 and
        // capped is true.
        out.capped = out.left > 0;
        return out;
      }
    }
  }
  return done();
}

std::optional<double> min_chip(const std::vector<RoomChip>& chips) {
  std::optional<double> lo;
  for (const auto& c : chips)
    if (auto a = chip_amount(c.label); a && (!lo || *a < *lo)) lo = a;
  return lo;
}

// Sleeps a random time around sec: 0.05 with a spread of 0.2 gives 0.04 to 0.06 seconds. Positive
// requests last at least 5 ms; zero or less returns at once.
void nap(double sec, double spread) {
  if (sec <= 0) return;
  double d = core::random().uniform(sec * (1 - spread), sec * (1 + spread));
  core::clock().sleep_for(core::Seconds(std::max(0.005, d)));
}

// ---- scripts and frames ----

std::optional<int> game_ctx(Page& p) {
  const std::string score = script_call("room_score.js", nullptr, ROOM_LIB);
  auto ids = chrome::frames(p);  // Page.enable + Page.getFrameTree; failures propagate
  std::optional<int> best;
  double best_value = -1;
  for (const auto& fid : ids) {
    try {
      FrameContext ctx(p, fid, "vk_room", true);
      json v = ctx.eval_js(score, 8);
      if (!v.is_number()) continue;
      double value = v.get<double>();
      // Strictly greater, so on equal scores the earlier frame is kept.
      if (value > best_value) {
        best_value = value;
        best = ctx.id();
      }
    } catch (const CDPError&) {  // no world or no score in this frame: the next frame
    }
  }
  // A best score under this threshold means no frame qualifies as the room, even though some
  // frames answered.
  if (best_value < 100000) return std::nullopt;
  return best;
}

// Tries the remembered context first and searches again if it fails or shows no table. Any
// CDPError on the first try, a timeout included, leads to a second run of js, so scripts passed
// here must tolerate running twice.
json eval(Page& p, const std::string& js, double timeout) {
  const std::string target = p.target().id;
  if (auto c = cached_ctx(target)) {
    try {
      json v = FrameContext(p, *c).eval_js(guarded(js), timeout);
      if (!(v.is_string() && v.get<std::string>() == NOCTX)) return v;
    } catch (const CDPError&) {
    }
    store_ctx(target, std::nullopt);
  }
  std::optional<int> found;
  // Up to four searches with a pause between them, which gives a room that is still loading time
  // to appear.
  for (int search = 0; search < 4; ++search) {
    // A worker loop that has ended (the program is closing) looks no longer.
    if (search > 0 && providers::nap_s(0.4)) break;
    found = game_ctx(p);
    if (found) break;
  }
  if (!found) throw CDPError(NO_ROOM_FRAME);
  store_ctx(target, found);
  // Needs no guard, as the frame was chosen just now. Errors from this run reach the caller.
  return FrameContext(p, *found).eval_js(js, timeout);
}

void forget_ctx() { store_ctx("", std::nullopt); }

json run(const std::string& js, double timeout) {
  auto tab = chrome::evo_tab();
  if (!tab) throw CDPError(NO_GAME_FRAME);
  Page p(tab);
  json v = eval(p, js, timeout);
  p.close();
  // Scripts may return JSON as text. Only strings starting with a bracket or brace are parsed; a
  // plain word such as "classic", or text that fails to parse, is returned unchanged.
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (!s.empty() && (s[0] == '[' || s[0] == '{')) {
      json parsed = core::jsonx::parse(s);
      if (!parsed.is_discarded()) return parsed;
    }
  }
  return v;
}

// ---- reads ----

std::string table_name() {
  try {
    json v = run(script_call("room_name.js", nullptr, ROOM_LIB));
    return v.is_string() ? core::trim(v.get<std::string>()) : std::string();
  } catch (const std::exception&) {
    return "";
  }
}

bool in_room() {
  try {
    if (run(script_call("room_has_spot.js", nullptr, ROOM_LIB)) != true) return false;
  } catch (const std::exception&) {
    return false;
  }
  // A left room's frame stays alive for a quick return; tiles on screen
  // prove that no room is open.
  auto hooks = chrome::lobby_hooks();
  // Without the hook, or when it throws, the bet spot found above is the only evidence and the
  // answer stays true.
  if (!hooks.lobby_ready) return true;
  try {
    return !hooks.lobby_ready(0);
  } catch (...) {
    return true;
  }
}

std::optional<std::string> view_mode() {
  try {
    json v = run(script_call("room_view.js", nullptr, ROOM_LIB));
    if (v.is_string()) return v.get<std::string>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Checks before each click, so a view that is already classic is left alone. With tries of 2 there
// are at most two clicks and three reads, the last one judging the final click.
bool set_classic_view(int tries) {
  for (int i = 0; i < tries; ++i) {
    if (view_mode() == "classic") return true;
    if (!click_role("video-button", 1.2)) return false;
    core::clock().sleep_for(core::Seconds(1.5));
  }
  return view_mode() == "classic";
}

RoomState state() {
  json v = run(script_call("room_state.js", nullptr, ROOM_LIB));
  if (!v.is_object()) throw CDPError(NO_ROOM_FRAME);
  return v.get<RoomState>();
}

// ---- clicks ----

bool click(int x, int y, double settle) {
  auto tab = chrome::evo_tab();
  if (!tab) return false;
  Page p(tab);
  try {
    // Best effort: a CDPError here does not stop the click.
    eval(p, script_call("room_passthru.js", nullptr, ROOM_LIB), 8);
  } catch (const CDPError&) {
  }
  // The move comes first so the page sees the pointer arrive before the press. The buttons field
  // is the set of buttons held down: 1 during the press, 0 again on release.
  p.send("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"buttons", 0}});
  nap(0.04);
  p.send("Input.dispatchMouseEvent",
         {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}, {"buttons", 1}});
  nap(0.05);
  p.send("Input.dispatchMouseEvent",
         {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}, {"buttons", 0}});
  p.close();
  nap(settle);
  // True means the events were sent, not that the page reacted; callers have to read the state to
  // learn that.
  return true;
}

bool click_role(const std::string& role, double settle) {
  json pt;
  try {
    pt = run(script_call("room_pos.js", role, ROOM_LIB));
  } catch (const CDPError&) {
    return false;
  }
  // A script that finds no usable position ends here, so no click goes to a made-up point.
  if (!pt.is_object() || !pt.contains("x") || !pt.contains("y") || !pt["x"].is_number() || !pt["y"].is_number())
    return false;
  return click(static_cast<int>(std::lround(pt["x"].get<double>())),
               static_cast<int>(std::lround(pt["y"].get<double>())), settle);
}

bool undo() { return click_role("undo-button"); }

bool leave() {
  // Dropped first, so the room check below searches the frames afresh instead of relying on a
  // remembered context.
  forget_ctx();
  auto hooks = chrome::lobby_hooks();
  core::best_effort([&] {
    if (hooks.close_pip) hooks.close_pip();
  });  // a picture-in-picture left open is closed on the next leave
  try {
    // A hook that is not set counts as "no". The early return needs all three checks to be
    // negative; one positive is enough to go on to the hard way.
    bool multi = hooks.in_multiplay ? hooks.in_multiplay() : false;
    bool pip = hooks.find_pip ? hooks.find_pip() : false;
    if (!in_room() && !multi && !pip) return true;
  } catch (const std::exception&) {
    // unreadable: the hard way to the lobby below
  }
  try {
    // With no hook set the room cannot be left from here, and the answer is false.
    return hooks.hard_lobby ? hooks.hard_lobby(45) : false;
  } catch (...) {
    return false;
  }
}

}  // namespace brisquel::roomctl
