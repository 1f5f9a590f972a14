#pragma once
// The engine's run in the end-to-end browser tests: one plan (always one
// side, Banker unless told, a martingale of three steps from `base`, one
// fixed table, no profit or loss limit, so that only Stop ends the thread)
// and a run that samples the engine's phase until the first bet record
// reaches the sink.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.h"

namespace brisquel::testing {

inline void e2e_plan(nlohmann::json& map, double base, const std::string& room, const std::string& side = "Banker") {
  map["bet_mode"] = "always";
  map["patterns"] = nlohmann::json::array({{{"kind", "seat"}, {"seat", {side}}}});
  map["bet_method"] = "martin";
  map["bet_base"] = base;
  map["martin_mult"] = 2.0;
  map["martin_steps"] = 3;
  map["room_mode"] = "fixed";
  map["sel_room"] = room;
  for (const char* k : {"tp_amt", "sl_amt", "tp_pct", "sl_pct", "tr_arm_amt"}) map[k] = 0.0;
}

// The bet records the sink received, shared with the engine's thread.
struct E2eSink {
  std::mutex m;
  std::vector<nlohmann::json> records;
  std::function<void()> on_first;  // run on the engine's thread with the first record
  // The sink to hand the engine.
  engine::BetSink fn() {
    return [this](const engine::BetRecord& r) {
      std::function<void()> first;
      {
        std::lock_guard g(m);
        records.push_back(r);
        if (records.size() == 1) first = on_first;
      }
      if (first) first();
    };
  }
  // The first record; null before any.
  nlohmann::json first() {
    std::lock_guard g(m);
    return records.empty() ? nlohmann::json() : records.front();
  }
  std::size_t size() {
    std::lock_guard g(m);
    return records.size();
  }
};

// Starts `e` and samples its phase every 50 ms until `sink` holds a record
// or `seconds` pass; the first record pauses the engine before its next
// stake, and the caller stops it. The phases seen, in order.
inline std::vector<std::string> run_until_record(engine::Engine& e, E2eSink& sink, double seconds) {
  std::vector<std::string> phases;
  {
    // Paused from the engine's own thread as the first hand is booked: a
    // test thread that wakes late must not let a second hand be staked.
    std::lock_guard g(sink.m);
    sink.on_first = [&e] { e.pause(); };
  }
  if (!e.start()) return phases;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    std::string ph = e.phase.get();
    if (phases.empty() || phases.back() != ph) phases.push_back(ph);
    if (sink.size() > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return phases;
}

}  // namespace brisquel::testing
