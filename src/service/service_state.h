#pragma once
// What the backend keeps for the service loop, the service socket and team
// sync. Private to the backend's own sources.

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/guarded.h"
#include "core/worker.h"
#include "service/backend.h"
#include "service/service_ws.h"

namespace brisquel::service {

struct ServiceState {
  explicit ServiceState(core::Clock* clock) : loop(clock), calls(clock) { calls_gen = calls.next(); }

  std::unique_ptr<ServiceSocket> ws;

  // Each field is replaced whole under its own small lock, never held
  // across a request or a call out of the backend.
  core::Guarded<std::optional<HeartbeatResult>> hb;
  core::Guarded<std::optional<ServiceNotice>> notice;
  core::Guarded<std::vector<std::string>> rooms;
  core::Guarded<TeamState> team;
  core::Guarded<nlohmann::json> team_info;  // null: none handed over
  // The pending items with the stamps they are compared against: set, taken
  // and acknowledged under one lock so nothing set meanwhile is lost.
  struct Marks {
    TeamPending pending;
    std::optional<nlohmann::json> cmd_ack, assign_ack;  // live as long as the backend
    // Why the acknowledged command was not carried out: its stamp and the code.
    std::optional<std::pair<nlohmann::json, std::string>> cmd_why;
    std::optional<std::pair<nlohmann::json, std::string>> assign_why;
    std::optional<nlohmann::json> ctl_ack;
  };
  core::Guarded<Marks> marks;

  std::atomic<bool> team_loaded{false};
  std::atomic<bool> team_dirty{false};

  std::atomic<bool> started{false};  // start_heartbeat ran
  std::atomic<bool> closing{false};  // the backend is going
  core::Worker loop;                  // the service loop
  core::Worker calls;                 // team-call workers, all of one generation
  std::uint64_t calls_gen = 0;
};

}  // namespace brisquel::service
