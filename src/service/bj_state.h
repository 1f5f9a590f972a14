#pragma once
// What the backend keeps for its blackjack facade: the entry worker and its
// step, the current engine with its multi-room watcher. Private to the
// backend's own sources.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "blackjack/bj_engine.h"
#include "blackjack/bj_watch.h"
#include "core/clock.h"
#include "core/guarded.h"
#include "core/worker.h"

namespace brisquel::service {

struct BjState {
  explicit BjState(core::Clock* clock) : entry(clock) {}

  // --- entry ---
  std::atomic<bool> entering{false};
  core::Guarded<std::string> step;  // the blackjack EntryStep code ("" idle)
  core::Guarded<std::string> err;   // the last entry failure, at most 120 code points
  core::Worker entry;

  // --- engine ---
  std::mutex start_m;  // one start at a time
  core::Guarded<std::shared_ptr<blackjack::BJEngine>> engine;
  // The current engine's watcher, once its thread started one.
  core::Guarded<std::shared_ptr<blackjack::Watch>> watch;
};

}  // namespace brisquel::service
