/*
 * Turns an engine's loosely typed status and configuration objects into a typed RunStatus, and
 * turns a RunStatus back into JSON. Reading goes through the jsonx helpers with a fallback for
 * each number, and the small local functions cover the cases where zero, a wrong kind or a missing
 * text needs its own treatment. The optional `run` part links the two directions: from_engine
 * fills it, and to_json picks the short idle form or the full form by whether it is there.
 */
#include "service/run_status.h"

#include <algorithm>

#include "core/jsonx.h"

namespace brisquel::service {

namespace jx = core::jsonx;
using nlohmann::json;

namespace {

// A number of the status or configuration, `def` also for 0 (an "empty" value).
double num_nz(const json& m, const char* key, double def) {
  // Zero counts as unset because callers use the result as a factor: a `lim_scale` of 0 would
  // otherwise turn each amount limit into 0.
  double d = jx::num(m, key, def);
  return d != 0 ? d : def;
}

// Text or nothing; any other kind reads as nothing.
std::optional<std::string> text_or_none(const json& m, const char* key) {
  // An empty string is still a text here, so it stays distinct from nothing.
  const auto* v = jx::get(m, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// Nothing becomes an explicit null, so the key stays in the output.
json text_or_null(const std::optional<std::string>& t) { return t ? json(*t) : json(); }

engine::EngineEvent event_from(const json& e) {
  engine::EngineEvent ev;
  ev.t = jx::text(e, "t");
  ev.code = jx::text(e, "code");
  ev.text = jx::text(e, "text");
  // Taken over as it stands, whatever its kind; without the key `vals` keeps its default.
  if (const auto* vals = jx::get(e, "vals")) ev.vals = *vals;
  return ev;
}

}  // namespace

// Progress comes from `st` and the configured limits from `cfg`; `alive` alone decides `running`,
// whatever the status says.
RunStatus RunStatus::from_engine(const json& st, const json& cfg, bool alive) {
  RunStatus r;
  r.running = alive;
  r.paused = jx::flag(st, "paused");
  std::string room = jx::text(st, "room");
  r.room = room.empty() ? "-" : room;
  r.phase = jx::text(st, "phase");
  r.step = jx::whole(st, "step", 1);
  // At least 1, so a configured 0 or negative count still reads as a single step.
  r.steps_total = std::max<std::int64_t>(1, jx::whole(cfg, "martin_steps", 1));
  r.count = jx::whole(st, "count", 0);
  r.wins = jx::whole(st, "wins", 0);
  r.losses = jx::whole(st, "losses", 0);
  r.start_balance = jx::num(st, "start_balance", 0);
  r.pnl = jx::num(st, "pnl", 0);
  const auto* bal = jx::get(st, "balance");
  // Without a reported balance the current one is worked out: a start of 100 and a pnl of -15 give
  // 85. A reported 0 is kept as 0.
  r.current = bal && !bal->is_null() ? jx::num(st, "balance", 0) : r.start_balance + r.pnl;
  if (const auto* evs = jx::get(st, "events"); evs && evs->is_array())
    for (const auto& e : *evs) r.events.push_back(event_from(e));
  r.event_total = jx::whole(st, "event_total", 0);

  // Made even when `alive` is false, so a stopped engine's status still takes the full form in
  // to_json.
  Run& d = r.run.emplace();
  // Scales the money amounts only, the percentages stay as configured: `tp_amt` 50 with
  // `lim_scale` 2 gives 100.
  const double scale = num_nz(st, "lim_scale", 1.0);
  d.tp_amt = jx::num(cfg, "tp_amt", 0) * scale;
  d.sl_amt = jx::num(cfg, "sl_amt", 0) * scale;
  d.tr_arm_amt = jx::num(cfg, "tr_arm_amt", 0) * scale;
  d.tr_back_amt = jx::num(cfg, "tr_back_amt", 0) * scale;
  d.tp_pct = jx::num(cfg, "tp_pct", 0);
  d.sl_pct = jx::num(cfg, "sl_pct", 0);
  d.peak_pnl = jx::num(st, "peak_pnl", 0);
  d.tr_armed = jx::flag(st, "tr_armed");
  d.halted = jx::flag(st, "halted");
  d.sched_start = jx::text(cfg, "sched_start");
  d.rec_need = jx::num(st, "rec_need", 0);
  d.rec_mult = num_nz(st, "rec_mult", 1);
  d.rec_on = jx::flag(st, "rec_on");
  d.rec_cfg_mult = num_nz(st, "rec_cfg_mult", 1);
  d.rec_also_profit = jx::flag(st, "rec_also_profit");
  d.resume_left = jx::whole(st, "resume_left", 0);
  d.resume_kind = text_or_none(st, "resume_kind");
  d.wait_secs = jx::whole(st, "wait_secs", 0);
  d.rnd_seq = jx::text(st, "rnd_seq");
  // -1 when absent, since 0 could be a real position.
  d.rnd_pos = jx::whole(st, "rnd_pos", -1);
  d.next_bet = jx::num(st, "next_bet", 0);
  d.error = text_or_none(st, "error");
  d.browser_silent = jx::flag(st, "browser_silent");
  d.bets_failing = jx::flag(st, "bets_failing");
  return r;
}

json RunStatus::to_json(bool with_events) const {
  json events_json = json::array();
  if (with_events)
    for (const auto& e : events) events_json.push_back(e.to_json());
  if (!run) {
    // The idle form has always carried its money as whole zeros.
    json r{{"running", running},
           {"paused", paused},
           {"room", room},
           {"step", step},
           {"steps_total", steps_total},
           {"count", count},
           {"start_balance", static_cast<std::int64_t>(start_balance)},
           {"pnl", static_cast<std::int64_t>(pnl)},
           {"current", static_cast<std::int64_t>(current)},
           {"wins", wins},
           {"losses", losses},
           {"events", std::move(events_json)},
           {"event_total", event_total},
           {"phase", phase}};
    // The initializer list above puts the key in regardless, so it is taken out here;
    // `event_total` stays in both cases.
    if (!with_events) r.erase("events");
    return r;
  }
  const Run& d = *run;
  // nlohmann::json sorts object keys by default, so the order of these assignments does not show
  // in the output.
  json r = json::object();
  r["running"] = running;
  r["paused"] = paused;
  r["room"] = room;
  r["phase"] = phase;
  r["step"] = step;
  r["steps_total"] = steps_total;
  r["count"] = count;
  r["wins"] = wins;
  r["losses"] = losses;
  r["tp_amt"] = d.tp_amt;
  r["tr_arm_amt"] = d.tr_arm_amt;
  r["tr_back_amt"] = d.tr_back_amt;
  r["sl_amt"] = d.sl_amt;
  r["halted"] = d.halted;
  r["rec_need"] = d.rec_need;
  r["rec_mult"] = d.rec_mult;
  r["rec_on"] = d.rec_on;
  r["rec_cfg_mult"] = d.rec_cfg_mult;
  r["rec_also_profit"] = d.rec_also_profit;
  r["resume_left"] = d.resume_left;
  r["resume_kind"] = text_or_null(d.resume_kind);
  r["wait_secs"] = d.wait_secs;
  r["rnd_seq"] = d.rnd_seq;
  r["rnd_pos"] = d.rnd_pos;
  r["sched_start"] = d.sched_start;
  r["tp_pct"] = d.tp_pct;
  r["sl_pct"] = d.sl_pct;
  r["peak_pnl"] = d.peak_pnl;
  r["tr_armed"] = d.tr_armed;
  r["start_balance"] = start_balance;
  r["pnl"] = pnl;
  r["current"] = current;
  r["next_bet"] = d.next_bet;
  if (with_events) r["events"] = std::move(events_json);
  r["event_total"] = event_total;
  r["error"] = text_or_null(d.error);
  return r;
}

}  // namespace brisquel::service
