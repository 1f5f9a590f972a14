#pragma once
// The engine's run in the end-to-end browser tests: one plan (always one
// side, Banker unless told, a martingale of three steps from `base`, one
// fixed table, no profit or loss limit, so that only Stop ends the thread)
// and a run that records each phase the engine enters until the first bet
// record reaches the sink.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// The bet records the sink received, shared with the engine's thread, and
// every phase the engine went through, as it changed.
struct E2eSink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<nlohmann::json> records;
  std::vector<std::string> trail;  // the engine's phases, one entry per change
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
      cv.notify_all();
      return true;
    };
  }
  // Records each phase `e` enters from now on; call before start and keep
  // the sink alive until the engine's thread has ended.
  void watch_phases(engine::Engine& e) {
    e.phase.watch([this](const std::string& ph) {
      {
        std::lock_guard g(m);
        if (trail.empty() || trail.back() != ph) trail.push_back(ph);
      }
      cv.notify_all();
    });
  }
  // Waits until the engine has entered `phase` (at any time since
  // watch_phases) or `seconds` pass; true once it has.
  bool wait_phase(const std::string& phase, double seconds) {
    std::unique_lock g(m);
    return cv.wait_for(g, std::chrono::duration<double>(seconds),
                       [&] { return std::find(trail.begin(), trail.end(), phase) != trail.end(); });
  }
  std::vector<std::string> phases() {
    std::lock_guard g(m);
    return trail;
  }
  // The phases as one line, for a failure message.
  std::string phases_text() {
    std::string out;
    for (const auto& p : phases()) out += p + " ";
    return out;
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
  // Waits until a record arrives or `seconds` pass; true with a record.
  bool wait_record(double seconds) {
    std::unique_lock g(m);
    return cv.wait_for(g, std::chrono::duration<double>(seconds), [this] { return !records.empty(); });
  }
};

// True when `want` occurs in `seen` in this order (other phases may come
// between them).
inline bool in_order(const std::vector<std::string>& seen, std::initializer_list<const char*> want) {
  auto at = seen.begin();
  for (const char* w : want) {
    at = std::find(at, seen.end(), w);
    if (at == seen.end()) return false;
    ++at;
  }
  return true;
}

// Starts `e` with its phases recorded in `sink` and waits until `sink`
// holds a record or `seconds` pass; the first record pauses the engine
// before its next stake, and the caller stops it. The phases so far.
inline std::vector<std::string> run_until_record(engine::Engine& e, E2eSink& sink, double seconds) {
  {
    // Paused from the engine's own thread as the first hand is booked: a
    // test thread that wakes late must not let a second hand be staked.
    std::lock_guard g(sink.m);
    sink.on_first = [&e] { e.pause(); };
  }
  sink.watch_phases(e);
  if (!e.start()) return sink.phases();
  sink.wait_record(seconds);
  return sink.phases();
}

}  // namespace brisquel::testing
