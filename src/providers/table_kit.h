#pragma once
// What the DB and Pragmatic table modules share: the safe click (locate,
// locate again 0.12 s later, both points within 1 px, real mouse events),
// random pauses within ±45 %, polling with a ceiling, the greedy chip plan
// in whole cents, and the chips-log writer that masks session values.
// Every wait goes through the process clock and random source.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/devtools.h"

namespace brisquel::providers {

// Sleeps uniformly between sec × (1 − spread) and sec × (1 + spread), at least 5 ms.
void _nap(double sec, double spread = 0.45);

// Polls `read` every `step` s until `cond` holds of a reading or `limit` s
// passed; (held, the last reading, null when none came).
std::pair<bool, nlohmann::json> _wait(const std::function<nlohmann::json()>& read,
                                      const std::function<bool(const nlohmann::json&)>& cond, double limit,
                                      double step = 0.08);

// The greedy composition of `amount` from the distinct chip values, largest
// first, at most `max_chips` chips, in whole cents: (plan, what is left).
struct ChipPlan {
  std::vector<double> plan;
  double rest = 0;
};
ChipPlan chip_plan(double amount, const std::vector<double>& chips, int max_chips = 20);

// Every "<key>=" of `keys` followed by its value (up to "&", a blank or the
// end) becomes "<key>=***".
std::string mask_secrets(std::string_view line, std::initializer_list<std::string_view> keys = {
                                                    "ssid", "params", "JSESSIONID", "token"});
// One chips-log line under `tag` ("[DB]", "[PP]"), session values masked.
void masked_log(std::string_view tag, std::string_view line);

// A locate script's answer.
struct Spot {
  bool ok = false;
  bool active = false;  // a chip already selected: nothing to press
  int x = 0, y = 0;
  std::string why;
};
// Reads a locate answer; anything that is no map gives why "bad_reply".
Spot spot_of(const nlohmann::json& reply);

// (ok, why): (true, "") after a click, (true, "already_active") without one,
// (false, reason) without a click.
struct ClickResult {
  bool ok = false;
  std::string why;
};

struct SafeClick {
  std::function<bool()> armed;     // read before anything is located
  std::function<Spot()> locate;    // one reading
  std::function<void(int x, int y)> press;  // the mouse at that point; throws CDPError
  int tries = 6;
  // Refusals that may pass by themselves (an overlay moving, a chip row
  // sliding in): wait 0.25 s and try again.
  std::function<bool(const std::string& why)> passing;
};
// The click protocol: not armed -> (false, "not_armed"); a point taken only
// when two readings 0.12 s apart agree within 1 px; then a random pause
// around `settle`.
ClickResult safe_click(const SafeClick& c, double settle);

// mouseMoved, mousePressed, mouseReleased at (x, y) on `page`'s target with
// random pauses around 0.04 s and 0.07 s between them. Throws CDPError.
void mouse_click(chrome::Page& page, int x, int y);

}  // namespace brisquel::providers
