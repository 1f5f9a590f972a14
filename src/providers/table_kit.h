#pragma once
// What the DB and Pragmatic table modules share: the safe click (locate,
// locate again 0.12 s later, both within 1 px, then real mouse events), the
// polling wait on table snapshots, the greedy chip plan, and the tagged
// chips-log writer that never writes a session value.
//
// None of these looks at an armed switch: the caller checks its own before
// every money click.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/devtools.h"

namespace brisquel::table_kit {

using json = nlohmann::json;

// Whether a click went through: (true, "") after a click, (true,
// "already_active") when the element was already selected and nothing was
// pressed, (false, reason) without a click.
struct ClickResult {
  bool ok = false;
  std::string why;
};

// Reads one locate reply: {ok: true, x, y}, {ok: true, active: true} or
// {ok: false, why}. Anything that is no such map is a refusal.
using Locator = std::function<json()>;

// Seconds between the two readings of one try; fixed, never drawn.
inline constexpr double RELOCATE_PAUSE = 0.12;
inline constexpr int CLICK_TRIES = 4;

// The click protocol: up to `tries` tries of two readings 0.12 s apart whose
// points agree within 1 px on both axes; then mouseMoved, mousePressed and
// mouseReleased at the second point with random pauses around 0.04 s and
// 0.07 s; then a random pause around `settle`. No steady point: (false,
// "moving"); a failed mouse event: (false, "cdp:" + 60 characters).
ClickResult safe_click(chrome::Page& page, const Locator& locate, double settle);
// The same protocol with up to `tries` tries, where a refusal that
// `passing` accepts (an overlay or a sliding chip row, gone a moment later)
// waits 0.25 s and starts the next try instead of ending the click; with no
// steady point the answer is the last such refusal, else "moving". Points
// are in the locate script's frame; (dx, dy) is added to them for the mouse.
struct ClickOptions {
  int tries = CLICK_TRIES;
  std::function<bool(const std::string& why)> passing;
  int dx = 0, dy = 0;
};
ClickResult safe_click(chrome::Page& page, const Locator& locate, double settle, const ClickOptions& opt);

// Real mouse events at one point of the page's viewport (no locating).
// Throws CDPError.
void mouse_click(chrome::Page& page, int x, int y);

// A snapshot source for wait(): null when the table could not be read.
using Snapper = std::function<json()>;

struct WaitResult {
  json snap;  // the last non-null snapshot, or null
  bool met = false;
};
// Polls `snap` every `step` s (fixed) until `cond` holds for a non-null
// snapshot or `limit` s have passed, on the process clock.
WaitResult wait(const Snapper& snap, const std::function<bool(const json&)>& cond, double limit, double step = 0.08);

// Further seconds of reading for a pressed chip the table has not shown yet,
// and of grace once the betting window closed under it.
inline constexpr double LATE_CHIP_WAIT = 8.0;
inline constexpr double CLOSED_CHIP_GRACE = 1.0;
// A table read again until a condition holds: (last snapshot, met).
using TableCond = std::function<bool(const json&)>;
using TableWait = std::function<std::pair<std::optional<json>, bool>(const TableCond&, double)>;
// After a press the table did not answer in time: a lagging page can still
// take the chip, and pressing again without seeing it could put the stake
// down twice. Reads on with `wait` until `landed` holds, or the window
// (`open`) has been shut for CLOSED_CHIP_GRACE, or LATE_CHIP_WAIT passed.
// met: the chip showed.
std::pair<std::optional<json>, bool> wait_late_chip(const TableWait& wait, const TableCond& landed,
                                                    const TableCond& open);
// The same over a Snapper (a null snapshot: unreadable).
std::pair<std::optional<json>, bool> wait_late_chip(const Snapper& snap, const TableCond& landed,
                                                    const TableCond& open);

// The greedy composition of an amount from chips. `unit` is the money step
// the table counts in: 1 for whole units (DB), 0.01 for cents (Pragmatic).
// Values and amounts are taken in that unit with halves to even; chips of
// value 0 or less are ignored.
struct ChipPlan {
  std::vector<double> plan;  // chip values, largest first
  double left = 0;           // what the plan does not cover
  // Placeable: some chips, nothing left over.
  bool ok() const { return !plan.empty() && left == 0; }
};
// Nothing when `amount` is not a finite number (no plan is ever tried then).
std::optional<ChipPlan> chip_plan(double amount, const std::vector<double>& chips, int max_chips, double unit = 1.0);
// The largest amount not above `amount` that chip_plan makes from `chips`
// within `max_chips` (found by lowering the stake one smallest chip at a
// time), counted in `unit` as chip_plan counts; 0 when none, for an amount
// that is no finite number, or without a positive chip.
double composable(double amount, const std::vector<double>& chips, int max_chips, double unit = 1.0);
// Whole units, ties to even ("as whole number"): 2.5 -> 2, 3.5 -> 4.
std::int64_t round_half_even(double v);

// `text` with the values of ssid, params, JSESSIONID and token (as
// key=value, key: value or "key": "value") written as "***".
std::string mask_session(std::string_view text);

// One chips.log writer per module: the tag ("[DB]", "[PP]"), masking.
class ChipsLog {
 public:
  explicit ChipsLog(std::string tag) : tag_(std::move(tag)) {}
  void operator()(std::string_view line) const;
  const std::string& tag() const { return tag_; }

 private:
  std::string tag_;
};

// printf-style text for log lines and messages ("%s", "%d", "%zu", "%.1f").
// gnu_printf: MinGW takes plain printf as the Microsoft runtime's dialect,
// which lacks %zu, while the vsnprintf behind this one has it.
#if defined(__GNUC__)
std::string format(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string format(const char* fmt, ...);
#endif

// ---- what the DB and Pragmatic adapters share ----

// The "B" entry of a table's payout map as a number, when present and not
// zero (the Banker payout the engine settles with); nothing otherwise.
std::optional<double> banker_payout(const json& payout);

// A refused bet returns only once the betting window closed, so the engine
// does not ask again within one hand: reads the table every 0.5 s for up to
// `limit` s until `open` says it is no longer open (an unreadable table
// counts as closed). `read` answers null when it cannot read.
void wait_window_closed(const Snapper& read, const std::function<bool(const json&)>& open, double limit);

}  // namespace brisquel::table_kit
