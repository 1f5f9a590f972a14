#pragma once
// What the backend keeps for the service loop, the service socket and team
// sync. Private to the backend's own sources.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "service/backend.h"
#include "service/service_ws.h"

namespace brisquel::service {

struct ServiceState {
  std::unique_ptr<ServiceSocket> ws;

  // Guards the fields up to `loop`; held only for reads and swaps, never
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

  core::StopEvent quit;  // ends the loop and team-call waits
  std::mutex start_m;
  std::thread loop;

  struct Call {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex calls_m;
  std::vector<Call> calls;
};

}  // namespace brisquel::service
