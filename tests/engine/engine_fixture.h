#pragma once
// Shared set-up for engine tests: a full configuration, a fake clock, a data
// folder of its own and the events an engine made.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/site_adapter.h"
#include "engine/engine.h"
#include "support/engine/engine_probe.h"
#include "support/engine/fake_casino.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace brisquel::engine::testing {

// A bead road from its letters ("PBT..."), one cell per letter.
inline Bead road(const std::string& letters) {
  Bead b;
  for (char c : letters) b.emplace_back(1, c);
  return b;
}

// What the configuration builder makes from default settings: all 48 keys.
inline json default_cfg() {
  return {
      {"bet_method", "martin"},    {"bet_base", 2000.0},      {"martin_mult", 2.0},      {"martin_steps", 8},
      {"fixed_amounts", json::array()}, {"banker_fee", false}, {"banker_rate", 0.95},   {"round_mode", "nearest"},
      {"paroli_on", false},        {"paroli_n", 1},           {"tie_amounts", json::array()}, {"tie_odds", 8.0},
      {"recovery_on", false},      {"recovery_mult", 2.0},    {"recovery_also_profit", false}, {"bust_stop", false},
      {"room_mode", "auto"},       {"sel_room", nullptr},     {"fav_only", false},       {"min_box", 0},
      {"vesk_debug", false},       {"patterns", json::array()}, {"ai_on", false},        {"bet_mode", "hunt"},
      {"shoe_end", "continue"},    {"max_box", 55},           {"tp_amt", 0.0},           {"sl_amt", 0.0},
      {"tp_pct", 0.0},             {"sl_pct", 0.0},           {"tp_restart", false},     {"sl_restart", false},
      {"tr_restart", false},       {"tp_restart_max", 1},     {"sl_restart_max", 1},     {"tr_restart_max", 1},
      {"tp_restart_wait", 0},      {"sl_restart_wait", 0},    {"tr_restart_wait", 0},    {"sched_start_on", false},
      {"sched_start", "12:00"},    {"sched_off_on", false},   {"sched_off_from", "08:00"}, {"sched_off_to", "12:00"},
      {"tr_arm_amt", 0.0},         {"tr_back_amt", 0.0},      {"limit_cap", 0.0},        {"limit_cap_auto", true},
  };
}

inline json cfg_with(const json& over) {
  json c = default_cfg();
  for (auto it = over.begin(); it != over.end(); ++it) c[it.key()] = it.value();
  return c;
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    brisquel::testing::set_env("TZ", "UTC");
    tzset();
    casino->install();
  }
  ~EngineTest() override { site_adapter::reset(); }

  // Seats the page at a table whose betting window is open now.
  void seat(const std::string& name = "T1", const std::string& road = "PBPB") {
    if (!casino->tables.count(name)) casino->add_table(name, road);
    casino->with([&](brisquel::testing::FakeCasino& c) {
      c.tables[name].offset = clk->now();
      c.tables[name].dealt = 0;
      c.seated = name;
      return 0;
    });
  }

  std::unique_ptr<EngineProbe> make(const json& over = json::object(), BetSink sink = {}) {
    auto e = std::make_unique<EngineProbe>(cfg_with(over), std::move(sink), clk);
    return e;
  }

  // Every code an engine makes must be in the table the window reads.
  static std::vector<std::string> codes(const Engine& e) {
    std::vector<std::string> out;
    for (const auto& ev : e.events()) {
      EXPECT_TRUE(ev.code == "raw" || is_event_code(ev.code)) << ev.code;
      out.push_back(ev.code);
    }
    return out;
  }

  // The last event with this code, or null.
  static json last_vals(const Engine& e, const std::string& code) {
    auto evs = e.events();
    codes(e);
    for (auto it = evs.rbegin(); it != evs.rend(); ++it)
      if (it->code == code) return it->vals;
    return nullptr;
  }

  std::shared_ptr<core::FakeClock> clk = std::make_shared<core::FakeClock>();
  std::shared_ptr<brisquel::testing::FakeCasino> casino = std::make_shared<brisquel::testing::FakeCasino>(clk);
  brisquel::testing::ScopedBase base;
};

}  // namespace brisquel::engine::testing
