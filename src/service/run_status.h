#pragma once
// What the run screen shows each second and what a team report carries: the
// state of the current baccarat run, typed, made from the engine's status
// and configuration (limit amounts scaled). to_json() writes the document
// the service has always received, key for key and number kind for number
// kind.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/events.h"

namespace brisquel::service {

struct RunStatus {
  // What only a run that was started has; the idle form carries none of it.
  struct Run {
    double tp_amt = 0, sl_amt = 0;            // limit amounts times the engine's limit scale, 0 when off
    double tr_arm_amt = 0, tr_back_amt = 0;   // trailing stop, scaled likewise
    double tp_pct = 0, sl_pct = 0;            // as configured
    double peak_pnl = 0;                      // highest session P&L while a trailing stop is set
    bool tr_armed = false;                    // the trailing stop is armed
    bool halted = false;                      // done for the day, waiting for the scheduled start
    std::string sched_start;                  // that start time as text, "" when none
    double rec_need = 0;                      // loss recovery still has to win back
    double rec_mult = 1;                      // stake multiplier in force
    bool rec_on = false;                      // recovery enabled
    double rec_cfg_mult = 1;                  // the configured recovery multiplier
    bool rec_also_profit = false;
    std::int64_t resume_left = 0;             // whole seconds to a restart after a limit
    std::optional<std::string> resume_kind;   // which limit that restart follows
    std::int64_t wait_secs = 0;               // whole seconds the room scan has found no table
    std::string rnd_seq;                      // a random-order pick's sides ("P"/"B"), "" when none
    std::int64_t rnd_pos = -1;                // index of the current bet in it, -1 while renewing
    double next_bet = 0;                      // the next stake, recovery included
    std::optional<std::string> error;         // the engine's last error text
    bool browser_silent = false;              // the engine's browser watch finds no answer
    bool bets_failing = false;                // betting windows one after another took no bet

    bool operator==(const Run&) const = default;
  };

  bool running = false;  // the engine's thread is alive
  bool finishing = false;  // Stop was asked while a stake stands: the engine waits for its result
  std::optional<double> finish_left;  // while finishing: seconds before the stake is written down unsettled
  bool paused = false;
  std::string room = "-";  // "-" outside a table
  std::string phase = "IDLE";
  std::int64_t step = 1;
  std::int64_t steps_total = 1;
  std::int64_t count = 0;  // hands bet
  std::int64_t wins = 0, losses = 0;
  double start_balance = 0, pnl = 0;
  double current = 0;  // the balance read, else start_balance + pnl
  std::vector<engine::EngineEvent> events;  // the engine's last 60, oldest first
  std::int64_t event_total = 0;             // events logged since the engine was made
  std::optional<Run> run;                   // nothing before the first start

  // From one read of an engine's status and configuration; `alive`: whether
  // its thread runs. Missing or empty values read as the idle form's.
  static RunStatus from_engine(const nlohmann::json& engine_status, const nlohmann::json& engine_cfg, bool alive);

  // `with_events` false: the document without its "events" (the run screen
  // reads the rest each second and shows the events from `events` itself).
  nlohmann::json to_json(bool with_events = true) const;
};

}  // namespace brisquel::service
