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
    // Every command stamp acknowledged lately, newest last: a message that
    // repeats one of them, late or again, is not carried out twice.
    std::vector<nlohmann::json> acked;
    // Why the acknowledged command was not carried out: its stamp and the code.
    std::optional<std::pair<nlohmann::json, std::string>> cmd_why;
    std::optional<std::pair<nlohmann::json, std::string>> assign_why;
    nlohmann::json assign_lad;  // the refused ladder's first steps, as the leader's card compares them
    std::optional<nlohmann::json> ctl_ack;
  };
  core::Guarded<Marks> marks;

  // What this member's report counts for the team: every hand since the
  // team's start or reset, across this program's runs and restarts (kept
  // in a file of the data folder).
  struct Tally {
    std::string team;            // the team it counts for
    nlohmann::json since;        // the stamp of that start or reset; null: since joining
    double cap = 0;              // the capital then: the first known start balance
    double banked = 0;           // P&L of the runs that came before the current one
    std::string sess;            // the run counted now
    double base = 0, last = 0;   // its P&L when counting began, and as last seen
    double total() const { return banked + last - base; }
    bool operator==(const Tally&) const = default;
  };
  core::Guarded<std::optional<Tally>> tally;
  // Held from a change of the tally to its file written, so the file never
  // ends on an older tally than the one held.
  std::mutex tally_m;
  std::atomic<bool> tally_read{false};  // the file was read once

  // Steady time of the last sign that the service is reachable: an
  // accepted answer, a frame, or the socket up.
  std::atomic<double> contact_at{0};
  // Set at sign-in and after a silence of the team's dead time; the next
  // message that carries commands clears it, and a start in it is not
  // carried out: it waited while this program was away.
  std::atomic<bool> team_gap{true};

  std::atomic<bool> team_loaded{false};
  std::atomic<bool> team_dirty{false};

  std::atomic<bool> started{false};  // start_heartbeat ran
  std::atomic<bool> closing{false};  // the backend is going
  core::Worker loop;                  // the service loop
  core::Worker calls;                 // team-call workers, all of one generation
  std::uint64_t calls_gen = 0;
};

}  // namespace brisquel::service
