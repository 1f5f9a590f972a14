/*
 * Fills a RuleSeam with lambdas that forward the engine's rule questions to this namespace's
 * interpreter. The road goes in as one string of letters instead of a Bead, and the interpreter's
 * verdict comes back as a PickVerdict.
 */
#include "engine/rules_seam.h"

#include <algorithm>

#include "engine/rules.h"

namespace brisquel::rules {

namespace {

// Cells other than exactly "P", "B" or "T" are dropped, so {"P", "x", "T"} becomes "PT".
std::string road_of(const engine::Bead& bead) {
  std::string out;
  out.reserve(bead.size());
  for (const auto& x : bead)
    if (x == "P" || x == "B" || x == "T") out.push_back(x[0]);
  return out;
}

}  // namespace

engine::RuleSeam engine_rule_seam() {
  engine::RuleSeam s;
  s.rule_pick = [](const json& rule, const engine::Bead& bead, int turn, json* state) {
    const Verdict v = rule_pick(rule, road_of(bead), turn, state);
    switch (v.action) {
      case Action::bet: return engine::PickVerdict::bet(v.side);
      case Action::leave: return engine::PickVerdict::leave(v.reason);
      default: return engine::PickVerdict::wait();
    }
  };
  s.rule_room_ok = [](const json& rule, const engine::Bead& bead, const json* state) {
    return rule_room_ok(rule, road_of(bead), state);
  };
  s.flip_settle = [](const json& rule, json& f, bool won) { flip_settle(rule, f, won); };
  s.random_seq_len = [](const json& rule) { return static_cast<int>(random_seq_len(rule)); };
  s.random_max_run = [](const json& rule) {
    // The cap is applied in 64 bits, before the cast: 5'000'000'000 becomes 1'000'000 instead of
    // overflowing an int.
    return static_cast<int>(std::min<std::int64_t>(random_max_run(rule), 1'000'000));
  };
  s.random_seq = [](int n, int max_run, const json& rule) { return random_seq(n, max_run, rule); };
  return s;
}

}  // namespace brisquel::rules
