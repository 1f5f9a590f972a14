#pragma once
// What the backend keeps for the service loop, the service socket and team
// sync. Private to the backend's own sources.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/worker.h"
#include "service/backend.h"
#include "service/service_ws.h"

namespace brisquel::service {

struct ServiceState {
  explicit ServiceState(core::Clock* clock) : loop(clock), calls(clock) { calls_gen = calls.next(); }

  std::unique_ptr<ServiceSocket> ws;

  // Guards the fields up to `team_loaded`; held only for reads and swaps, never
  // across a request or a call out of the backend.
  mutable std::mutex m;
  std::optional<HeartbeatResult> hb;
  std::optional<ServiceNotice> notice;
  std::vector<std::string> rooms;
  TeamState team;
  nlohmann::json team_info;  // null: none handed over
  TeamPending pending;
  std::optional<nlohmann::json> cmd_ack, assign_ack;  // live as long as the backend
  std::optional<nlohmann::json> ctl_ack;

  std::atomic<bool> team_loaded{false};
  std::atomic<bool> team_dirty{false};

  std::atomic<bool> started{false};  // start_heartbeat ran
  std::atomic<bool> closing{false};  // the backend is going
  core::Worker loop;                  // the service loop
  core::Worker calls;                 // team-call workers, all of one generation
  std::uint64_t calls_gen = 0;
};

}  // namespace brisquel::service
