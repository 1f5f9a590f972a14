/*
 * Shared groundwork for betting at a live table through a browser page: clicking a located spot,
 * waiting on table snapshots, splitting an amount into chips, and helpers for logging and text. A
 * click is sent once two readings from the caller's locator agree; the waits then poll the
 * caller's snapshots until a condition holds or time runs out. Chip sums are done in whole units,
 * so a stake is compared without fractions. Page and table knowledge comes in through the
 * callbacks, and no state is kept between calls.
 */
#include "providers/table_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "core/call_budget.h"
#include "core/chips_log.h"
#include "core/clock.h"
#include "core/jsonx.h"
#include "providers/evo_room.h"

namespace brisquel::table_kit {

namespace {

std::string cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

struct Point {
  bool ok = false;
  bool active = false;
  int x = 0, y = 0;
  std::string why;
};

// Checks the reply in order: refusal, already active, coordinates. An active spot needs no
// coordinates, as it will not be clicked.
Point read_point(const json& r) {
  Point p;
  if (!r.is_object()) {
    p.why = "bad_reply";
    return p;
  }
  if (!core::jsonx::is_true(r, "ok")) {
    p.why = core::jsonx::text(r, "why", "?");
    // An empty reason would look like the empty text safe_click returns for a click it made.
    if (p.why.empty()) p.why = "?";
    return p;
  }
  if (core::jsonx::is_true(r, "active")) {
    p.ok = p.active = true;
    return p;
  }
  auto x = core::jsonx::as_num(r.value("x", json())), y = core::jsonx::as_num(r.value("y", json()));
  if (!x || !y) {
    p.why = "bad_reply";
    return p;
  }
  p.ok = true;
  p.x = static_cast<int>(std::lround(*x));
  p.y = static_cast<int>(std::lround(*y));
  return p;
}

}  // namespace

// The order is move, press, release; `buttons` is what is held after each event, so 1 only on the
// press. A CDPError passes through to the caller.
void mouse_click(chrome::Page& page, int x, int y) {
  page.send("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"buttons", 0}});
  roomctl::nap(0.04);
  page.send("Input.dispatchMouseEvent",
            {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}, {"buttons", 1}});
  roomctl::nap(0.07);
  page.send("Input.dispatchMouseEvent",
            {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}, {"buttons", 0}});
}

ClickResult safe_click(chrome::Page& page, const Locator& locate, double settle) {
  return safe_click(page, locate, settle, ClickOptions{});
}

// Each try takes two readings RELOCATE_PAUSE apart. A refusal that `passing` accepts costs a try
// and a 0.25 s pause; any other refusal ends the call at once.
ClickResult safe_click(chrome::Page& page, const Locator& locate, double settle, const ClickOptions& opt) {
  std::optional<Point> steady;
  std::string passed;  // the last refusal that may pass by itself
  auto passes = [&](const Point& p) {
    if (!opt.passing || !opt.passing(p.why)) return false;
    passed = p.why;
    core::clock().sleep_for(core::Seconds(0.25));
    return true;
  };
  for (int i = 0; i < opt.tries && !steady; ++i) {
    Point a = read_point(locate());
    if (!a.ok && passes(a)) continue;
    if (!a.ok) return {false, a.why};
    if (a.active) return {true, "already_active"};
    core::clock().sleep_for(core::Seconds(RELOCATE_PAUSE));
    Point b = read_point(locate());
    if (!b.ok && passes(b)) continue;
    if (!b.ok) return {false, b.why};
    if (b.active) return {true, "already_active"};
    // From (100, 50) to (101, 49) counts as steady; to (102, 50) costs another try. The later
    // reading is the one clicked.
    if (std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1) steady = b;
  }
  if (!steady) return {false, passed.empty() ? "moving" : passed};
  try {
    mouse_click(page, steady->x + opt.dx, steady->y + opt.dy);
  } catch (const chrome::CDPError& e) {
    // The catch covers all three mouse events, so this result can also follow a press that was
    // already sent.
    return {false, "cdp:" + cut(e.what(), 60)};
  }
  roomctl::nap(settle);
  return {true, ""};
}

// Null snapshots are skipped, and the last readable one is returned even when the condition was
// not met. With a limit of 0 or a spent call budget nothing is read.
WaitResult wait(const Snapper& snap, const std::function<bool(const json&)>& cond, double limit, double step) {
  auto& clk = core::clock();
  const double end = clk.now() + limit;
  WaitResult out;
  while (clk.now() < end && !core::budget_spent()) {
    json s = snap();
    if (!s.is_null()) {
      out.snap = s;
      if (cond(s)) {
        out.met = true;
        return out;
      }
    }
    clk.sleep_for(core::Seconds(step));
  }
  return out;
}

std::pair<std::optional<json>, bool> wait_late_chip(const TableWait& wait, const TableCond& landed,
                                                    const TableCond& open) {
  auto [last, met] = wait([&](const json& x) { return landed(x) || !open(x); }, LATE_CHIP_WAIT);
  // Neither landed nor shut within the limit: no grace period follows.
  if (!met) return {last, false};
  if (last && landed(*last)) return {last, true};
  // Shut: a display that follows the close a moment late still shows the chip.
  auto [after, seen] = wait(landed, CLOSED_CHIP_GRACE);
  return {after ? after : last, seen};
}

std::pair<std::optional<json>, bool> wait_late_chip(const Snapper& snap, const TableCond& landed,
                                                    const TableCond& open) {
  return wait_late_chip(
      [&](const TableCond& c, double limit) -> std::pair<std::optional<json>, bool> {
        WaitResult w = wait(snap, c, limit);
        if (w.snap.is_null()) return {std::nullopt, w.met};
        return {std::move(w.snap), w.met};
      },
      landed, open);
}

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
std::int64_t round_half_even(double v) {
  double r = std::nearbyint(v);  // the default rounding mode: ties to even
  return static_cast<std::int64_t>(r);
}

// Takes the largest chip that still fits, again and again: 130 from chips 100, 25 and 5 gives one
// of each and 0 left. What the chips or `max_chips` cannot cover stays in `left`.
std::optional<ChipPlan> chip_plan(double amount, const std::vector<double>& chips, int max_chips, double unit) {
  if (!std::isfinite(amount) || !(unit > 0)) return std::nullopt;
  // Up to this size whole units are exact in a double and fit the 64-bit integer.
  if (std::fabs(amount / unit) > 1e15) return std::nullopt;
  std::vector<std::int64_t> values;
  for (double c : chips) {
    if (!std::isfinite(c)) continue;
    std::int64_t v = round_half_even(c / unit);
    // A chip that rounds to 0 units must go: it would always fit and fill the plan up to
    // `max_chips`.
    if (v > 0 && std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
  }
  std::sort(values.rbegin(), values.rend());
  std::int64_t left = round_half_even(amount / unit);
  ChipPlan out;
  for (std::int64_t v : values)
    while (left >= v && static_cast<int>(out.plan.size()) < max_chips) {
      out.plan.push_back(static_cast<double>(v) * unit);
      left -= v;
    }
  out.left = static_cast<double>(left) * unit;
  if (unit != 1.0) out.left = std::round(out.left / unit) * unit;
  return out;
}

// Tries stakes downwards in steps of the smallest chip until chip_plan covers one: 130 with chips
// 100 and 25 starts at 125, which is 100 + 25. Gives 0 when nothing fits.
double composable(double amount, const std::vector<double>& chips, int max_chips, double unit) {
  if (!std::isfinite(amount) || !(unit > 0) || std::fabs(amount / unit) > 1e15) return 0;
  std::int64_t smallest = 0;
  for (double c : chips) {
    if (!std::isfinite(c)) continue;
    const std::int64_t v = round_half_even(c / unit);
    if (v > 0 && (smallest == 0 || v < smallest)) smallest = v;
  }
  if (smallest <= 0) return 0;
  // Whole units are exact in a double; dividing by the units per currency
  // unit (not multiplying by `unit`) keeps 120 cents at 1.2, not 1.2000000000000002.
  const double per = unit < 1 ? std::round(1.0 / unit) : 0;
  auto money = [&](std::int64_t units) { return per > 0 ? static_cast<double>(units) / per : units * unit; };
  std::int64_t stake = round_half_even(amount / unit);
  stake -= stake % smallest;
  for (; stake >= smallest; stake -= smallest) {
    auto plan = chip_plan(money(stake), chips, max_chips, unit);
    if (plan && plan->ok()) return money(stake);
  }
  return 0;
}

std::string mask_session(std::string_view text) { return core::mask_session_values(text); }

void ChipsLog::operator()(std::string_view line) const { core::chips_log(tag_, mask_session(line)); }

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring pass uses up `ap`, so the writing pass needs its own copy.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    // One byte more for the terminator vsnprintf writes, cut off again below.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(ap2);
  return out;
}

// A payout of 0 counts as not given, like a missing or non-finite one.
std::optional<double> banker_payout(const json& payout) {
  if (!payout.is_object()) return std::nullopt;
  auto v = core::jsonx::as_num(payout.value("B", json()));
  if (!v || !std::isfinite(*v) || *v == 0) return std::nullopt;
  return *v;
}

// Returns nothing: a closed window, a failed read and the limit running out look the same to the
// caller.
void wait_window_closed(const Snapper& read, const std::function<bool(const json&)>& open, double limit) {
  wait(
      [&] {
        json st;
        try {
          st = read();
        } catch (const std::exception&) {
          st = nullptr;  // unreadable: the window is over for us
        }
        // wait() skips null snapshots and would poll on to the limit, so a marker object stands in
        // for one and ends the wait; it is tested before `open` sees it.
        return st.is_null() ? json{{"__gone", true}} : st;
      },
      [&](const json& st) { return st.contains("__gone") || !open(st); }, limit, 0.5);
}

}  // namespace brisquel::table_kit
