#include "providers/table_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "core/chips_log.h"
#include "core/clock.h"
#include "core/jsonx.h"
#include "core/random.h"
#include "core/text.h"

namespace brisquel::providers {

using json = nlohmann::json;

void _nap(double sec, double spread) {
  const double lo = sec * (1 - spread), hi = sec * (1 + spread);
  core::clock().sleep_for(core::Seconds(std::max(0.005, core::random().uniform(lo, hi))));
}

std::pair<bool, json> _wait(const std::function<json()>& read, const std::function<bool(const json&)>& cond,
                            double limit, double step) {
  const double end = core::clock().now() + limit;
  json last;
  while (true) {
    json r = read();
    if (!r.is_null()) last = r;
    if (!r.is_null() && cond(r)) return {true, r};
    if (core::clock().now() >= end) return {false, last};
    core::clock().sleep_for(core::Seconds(step));
  }
}

ChipPlan chip_plan(double amount, const std::vector<double>& chips, int max_chips) {
  std::set<long long, std::greater<>> cents;
  for (double v : chips) {
    if (!std::isfinite(v)) continue;
    const long long c = std::llround(v * 100);
    if (c > 0) cents.insert(c);
  }
  ChipPlan out;
  long long left = std::isfinite(amount) ? std::llround(amount * 100) : 0;
  for (long long c : cents)
    while (left >= c && static_cast<int>(out.plan.size()) < max_chips) {
      out.plan.push_back(static_cast<double>(c) / 100);
      left -= c;
    }
  out.rest = static_cast<double>(left) / 100;
  return out;
}

std::string mask_secrets(std::string_view line, std::initializer_list<std::string_view> keys) {
  std::string out(line);
  for (auto key : keys) {
    const std::string mark = std::string(key) + "=";
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + mark.size() + 3)) {
      std::size_t b = at + mark.size(), e = b;
      while (e < out.size() && out[e] != '&' && out[e] != ' ' && out[e] != '\t' && out[e] != '\n') ++e;
      out.replace(b, e - b, "***");
    }
  }
  return out;
}

void masked_log(std::string_view tag, std::string_view line) { core::chips_log(tag, mask_secrets(line)); }

Spot spot_of(const json& reply) {
  Spot s;
  if (!reply.is_object()) {
    s.why = "bad_reply";
    return s;
  }
  s.ok = core::jsonx::is_true(reply, "ok");
  s.active = core::jsonx::is_true(reply, "active");
  s.x = static_cast<int>(core::jsonx::num(reply, "x", 0));
  s.y = static_cast<int>(core::jsonx::num(reply, "y", 0));
  s.why = core::jsonx::text(reply, "why");
  if (s.ok && !s.active && (!reply.contains("x") || !reply.contains("y"))) {
    s.ok = false;
    s.why = "bad_reply";
  }
  return s;
}

ClickResult safe_click(const SafeClick& c, double settle) {
  if (!c.armed || !c.armed()) return {false, "not_armed"};
  std::string last_passing;
  std::optional<std::pair<int, int>> point;
  for (int i = 0; i < c.tries && !point; ++i) {
    // One reading: a passing refusal ends the try, a hard one the click.
    auto read = [&](Spot& s) -> std::optional<ClickResult> {
      s = c.locate();
      if (s.ok && s.active) return ClickResult{true, "already_active"};
      if (s.ok) return std::nullopt;
      if (c.passing && c.passing(s.why)) {
        last_passing = s.why;
        return ClickResult{false, ""};  // marker: try again
      }
      return ClickResult{false, s.why.empty() ? "?" : s.why};
    };
    Spot a, b;
    if (auto r = read(a)) {
      if (r->ok || !r->why.empty()) return *r;
      core::clock().sleep_for(core::Seconds(0.25));
      continue;
    }
    core::clock().sleep_for(core::Seconds(0.12));
    if (auto r = read(b)) {
      if (r->ok || !r->why.empty()) return *r;
      core::clock().sleep_for(core::Seconds(0.25));
      continue;
    }
    if (std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1) point = std::make_pair(b.x, b.y);
  }
  if (!point) return {false, last_passing.empty() ? "moving" : last_passing};
  if (!c.armed()) return {false, "not_armed"};
  try {
    c.press(point->first, point->second);
  } catch (const chrome::CDPError& e) {
    return {false, "cdp:" + core::utf8_cut(e.what(), 60)};
  }
  _nap(settle);
  return {true, ""};
}

void mouse_click(chrome::Page& page, int x, int y) {
  page.send("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"buttons", 0}});
  _nap(0.04);
  page.send("Input.dispatchMouseEvent",
            {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}, {"buttons", 1}});
  _nap(0.07);
  page.send("Input.dispatchMouseEvent",
            {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}, {"buttons", 0}});
}

}  // namespace brisquel::providers
