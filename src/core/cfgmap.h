#pragma once
// Settings -> engine configuration, and the registry of server pick rules.
//
// `build` turns the human-oriented settings document into the flat map the
// baccarat engine reads (48 keys, always all present). It is pure apart from
// reading the pick-rule registry.
//
// The registry holds one shared rule object per pick number. A heartbeat
// refresh edits those objects in place (never swaps them), so an engine that
// holds a rule sees the new content at its next judgement. Everything in the
// registry, the rule objects included, is guarded by one reader/writer lock:
//   - the refresh holds it exclusively for the whole merge;
//   - a reader takes `read_guard()` for the whole of one judgement and reads
//     the rule objects only while holding it.
// Do not call `build`, `norm_patterns`, `pick_rule`, `pick_rules`,
// `set_pick_rules` or `refresh_pick_rules` while holding the read guard: they
// take the lock themselves.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"

namespace brisquel::cfgmap {

using Settings = config::Settings;

// A server pick's rule as data (judged by engine/rules).
using PickRule = nlohmann::json;
// A rule object of the registry; the same object for the life of the process.
using PickRulePtr = std::shared_ptr<PickRule>;

// Side code of the settings to side name: 1 = "Player", 2 = "Banker".
extern const std::map<int, std::string> SIDE;
// SIDE of a settings value (a number 1 or 2); nothing for anything else.
std::optional<std::string> side_of(const Settings& v);

// The patterns of a configuration: the EnginePattern maps in order, and
// beside them (same index) the registry's rule object of each "vesk" pattern
// (null for other kinds and for a vesk pick the registry does not know).
// The maps of "vesk" patterns carry no copy of the rule: read it through
// `rules[i]` under `read_guard()`.
struct PatternList {
  nlohmann::json items = nlohmann::json::array();
  std::vector<PickRulePtr> rules;
};

// The engine's configuration.
struct EngineConfig {
  // The 48 keys; `map["patterns"]` is `patterns.items`.
  nlohmann::json map = nlohmann::json::object();
  // Rule objects of the "vesk" entries of map["patterns"], same index.
  std::vector<PickRulePtr> rules;

  const nlohmann::json& operator[](const std::string& key) const { return map.at(key); }
  // The rule of pattern i, or null.
  PickRulePtr rule(std::size_t i) const { return i < rules.size() ? rules[i] : nullptr; }
  // Replaces the patterns with their rules together (apply_rules of the backend).
  void set_patterns(PatternList p);
  // The map with each vesk pattern's `rule` filled in with a copy of its
  // current content (for display and logs); takes the read guard.
  nlohmann::json to_json() const;
};

// The BetTable in use: entry `active_bet` of `bet_tables` when that is a
// whole number pointing at a map, else one made from the single keys.
Settings active_table(const Settings& s);

// EnginePattern list from the settings' `patterns` list.
PatternList norm_patterns(const Settings& pats);

// A fresh configuration from the settings. Never throws on bad values.
EngineConfig build(const Settings& s);

// Amount helpers (settings, filtered ladder). 0.0 means "no amount".
double win_amt(const Settings& s, const std::vector<double>& ladder);
double wins_amt(const Settings& s, const std::vector<double>& ladder, const std::string& key, double def);
double amt_or(const Settings& s, const std::string& key, double fallback);
double cycle_amt_sl(const Settings& s, const std::vector<double>& ladder);

// ---- pick-rule registry ----

// Replaces the registry from the sign-in answer's pick list.
void set_pick_rules(const nlohmann::json& picks);
// Merges the heartbeat's `pick_rules` map (number as text -> rule) in place.
void refresh_pick_rules(const nlohmann::json& rules);
// The rule of pick `no` (1 when absent, 0 or ""), or null.
PickRulePtr pick_rule(const nlohmann::json& no);
PickRulePtr pick_rule(std::int64_t no);
// The registry's entries (the shared objects themselves).
std::map<std::int64_t, PickRulePtr> pick_rules();

// Held by a reader for one judgement; the rule objects may be read only
// while it is held.
std::shared_lock<std::shared_mutex> read_guard();

}  // namespace brisquel::cfgmap
