// Team sync and operator control on the member's side: the service's team
// record kept whole, team commands turned into actions (stop, back to step 1)
// or one-shot items for the window (start, assignment, why a stop came), the
// member's report, the team verbs, and the operator control record applied
// once per time stamp without asking the user.

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/config.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "service/api.h"
#include "service/backend.h"
#include "service/service_state.h"

namespace brisquel::service {

namespace jx = core::jsonx;

namespace {

// A stamp as sent by the service: present and not empty text or null.
bool has_stamp(const nlohmann::json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return true;
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

TeamState Backend::team_state() const {
  return svc_->team.get();
}

bool Backend::team_loaded() const { return svc_->team_loaded.load(); }

void Backend::set_team_info(const nlohmann::json& d) {
  svc_->team_info.set(d.is_object() ? d : nlohmann::json());
}

TeamPending Backend::team_pending() {
  return svc_->marks.with([](auto& m) { return std::exchange(m.pending, TeamPending{}); });
}

void Backend::team_ack(const std::optional<nlohmann::json>& cmd_at, const std::optional<nlohmann::json>& assign_at) {
  svc_->marks.with([&](auto& m) {
    if (cmd_at && has_stamp(&*cmd_at)) m.cmd_ack = *cmd_at;
    if (assign_at && has_stamp(&*assign_at)) m.assign_ack = *assign_at;
  });
}

void Backend::team_ack_why(const nlohmann::json& cmd_at, const std::string& why) {
  if (!has_stamp(&cmd_at) || why.empty()) return;
  svc_->marks.with([&](auto& m) { m.cmd_why = std::make_pair(cmd_at, why); });
}

void Backend::team_refuse_assign(const nlohmann::json& assign_at, const std::string& why) {
  if (!has_stamp(&assign_at)) return;
  svc_->marks.with([&](auto& m) {
    m.assign_ack = assign_at;
    m.assign_why = std::make_pair(assign_at, why);
  });
}

bool Backend::in_team() const {
  auto tm = team_state();
  return tm && tm->is_object() && !jx::flag(*tm, "invited");
}

std::vector<std::pair<std::int64_t, std::string>> Backend::team_picks() const {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const auto& p : get_picks()) {
    const auto* no = jx::get(p, "no");
    if (!no || no->is_boolean()) continue;
    auto d = jx::as_num(*no);
    if (!d || *d != static_cast<double>(static_cast<std::int64_t>(*d))) continue;  // whole numbers only
    const auto n = static_cast<std::int64_t>(*d);
    std::string name = jx::text(p, "name_en");
    if (name.empty()) name = jx::text(p, "name_ko");
    if (name.empty()) name = std::to_string(n);
    out.emplace_back(n, std::move(name));
  }
  return out;
}

nlohmann::json Backend::team_report_fields() const {
  RunStatus st;
  try {
    st = status();
  } catch (...) {
    st = RunStatus{};
  }
  auto eng = engine();
  std::string state = "idle";
  if (st.running) state = "run";
  else if (eng) state = "stopped";
  const bool counted = state != "idle";

  std::string pick;
  if (eng) {
    const engine::EngineConfig cfg = eng->cfg_snapshot();
    if (const auto* pats = jx::get(cfg, "patterns"); pats && pats->is_array()) {
      for (const auto& p : *pats) {
        if (!p.is_object()) continue;
        if (jx::text(p, "kind") == "vesk") {
          pick = jx::text(p, "pick");
          break;
        }
        std::string name = jx::text(p, "name");
        if (!name.empty()) {
          pick = core::utf8_cut(name, 20);
          break;
        }
      }
    }
  }
  std::string cur;
  if (eng && wire_.game_currency_seen) {
    try {
      cur = core::utf8_cut(upper_ascii(wire_.game_currency_seen()), 8);
    } catch (...) {
    }
  }

  nlohmann::json r = {
      {"cap", counted ? core::round2(st.start_balance) : 0.0},
      {"pnl", counted ? core::round2(st.pnl) : 0.0},
      {"state", state},
      {"pick", pick},
      {"step", st.step},
      {"sess", sess()},
      {"cur", cur},
  };
  if (nlohmann::json info = svc_->team_info.get(); info.is_object() && !info.empty()) r["info"] = std::move(info);
  auto [cmd_ack, assign_ack, cmd_why, assign_why] = svc_->marks.with(
      [](auto& m) { return std::make_tuple(m.cmd_ack, m.assign_ack, m.cmd_why, m.assign_why); });
  if (cmd_ack) r["cmd_ack"] = *cmd_ack;
  if (cmd_ack && cmd_why && cmd_why->first == *cmd_ack) r["cmd_why"] = cmd_why->second;
  if (assign_ack) r["assign_ack"] = *assign_ack;
  if (assign_ack && assign_why && assign_why->first == *assign_ack) r["assign_why"] = assign_why->second;
  return r;
}

void Backend::team_take(const nlohmann::json& r) {
  const auto* tm = jx::get(r, "team");
  if (!tm || !tm->is_object() || tm->empty()) return;
  auto held = std::make_shared<const nlohmann::json>(*tm);
  TeamState prev = svc_->team.with([&](TeamState& t) { return std::exchange(t, held); });
  std::string cmd = jx::text(r, "cmd");
  if (cmd.empty()) cmd = jx::text(*held, "cmd");
  const auto* cmd_at = jx::get(r, "cmd_at");

  if (cmd == "stop") {
    const bool member = jx::text(r, "cmd_who") == "member";
    if (has_stamp(cmd_at)) svc_->marks.with([&](auto& m) { m.cmd_ack = *cmd_at; });  // a stop acknowledges itself
    std::string why = jx::text(*held, "stop_why");
    if (why.empty()) why = "stop";
    if (bot_running()) {
      // Every stop that finds a run going stops it again: a stop is never
      // matched against stamps.
      try {
        stop_bot();
      } catch (...) {
      }
      svc_->marks.with([&](auto& m) { m.pending.stopped = member ? std::string("member") : why; });
    } else if (!(prev && jx::flag(*prev, "stopped")) && jx::flag(*held, "stopped")) {
      svc_->marks.with([&](auto& m) { m.pending.stopped = why; });
    }
  } else if (cmd == "start" && has_stamp(cmd_at)) {
    svc_->marks.with([&](auto& m) {
      if (m.cmd_ack != *cmd_at) m.pending.start = *cmd_at;
    });
  } else if (cmd == "step" && has_stamp(cmd_at)) {
    const bool fresh = svc_->marks.with([&](auto& m) {
      if (m.cmd_ack == *cmd_at) return false;
      m.cmd_ack = *cmd_at;
      return true;
    });
    if (fresh) {
      try {
        set_step(1);
      } catch (...) {
      }
    }
  }

  const auto* assign = jx::get(r, "assign");
  const auto* assign_at = jx::get(r, "assign_at");
  if (assign && !assign->is_null() && has_stamp(assign_at)) {
    svc_->marks.with([&](auto& m) {
      if (m.assign_ack != *assign_at) m.pending.assign = std::make_pair(*assign, *assign_at);
    });
  }
}

void Backend::team_refresh_now() {
  const std::string tok = token();
  if (tok.empty()) return;
  api::ApiReply r = api::post("/api/team/status", nlohmann::json{{"token", tok}}, 6);
  if (!api::accepted(r)) return;
  const auto* tm = jx::get(r, "team");
  if (tm && !tm->is_null() && !tm->is_object()) return;  // no team record: nothing changes
  TeamState held;
  if (tm && tm->is_object()) held = std::make_shared<const nlohmann::json>(*tm);
  svc_->team.set(held);
  svc_->team_loaded = true;  // an accepted read is a read, whoever asked for it
  if (held && jx::text(*held, "cmd") == "stop" && bot_running())
    team_take(nlohmann::json{{"team", *held}, {"cmd", "stop"}});
}

void Backend::team_call(const std::string& what, const nlohmann::json& data,
                        std::function<void(const nlohmann::json& reply)> done) {
  nlohmann::json body = data.is_object() ? data : nlohmann::json::object();
  body["token"] = token();
  auto work = [this, path = "/api/team/" + what, body, done = std::move(done)] {
    api::ApiReply reply = api::post(path, body, 8);
    svc_->team_dirty = true;  // the loop reads team state and sends a heartbeat next pass
    try {
      team_refresh_now();
    } catch (...) {
    }
    if (done) {
      try {
        done(reply);
      } catch (...) {
      }
    }
  };
  if (!opt_.service_threads) {
    work();
    return;
  }
  if (svc_->closing) return;
  svc_->calls.run(svc_->calls_gen, [work = std::move(work)](const core::Worker::Run&) { work(); });
}

void Backend::ctl_take(const nlohmann::json& ctl) {
  if (!ctl.is_object()) return;
  const auto* at = jx::get(ctl, "at");
  if (!has_stamp(at)) return;
  const bool fresh = svc_->marks.with([&](auto& m) {
    if (m.ctl_ack == *at) return false;
    m.ctl_ack = *at;  // acknowledged before anything is applied
    return true;
  });
  if (!fresh) return;
  try {
    if (const auto* fav = jx::get(ctl, "fav_only")) {
      const bool on = jx::truthy(*fav);
      if (wire_.set_fav_only) wire_.set_fav_only(on);
      try {
        store().set("fav_only", on);  // through the store, or its held copy puts the old value back
      } catch (...) {
        // The window saves the key again from the board's state.
      }
    }
    if (const auto* ex = jx::get(ctl, "exclude_rooms")) {
      // A list sets them, null lifts them; anything else is no list of
      // fragments and ends this control here.
      if (!ex->is_array() && !ex->is_null()) return;
      std::vector<std::string> frags;
      if (ex->is_array()) {
        for (const auto& e : *ex) {
          std::string t = e.is_null() ? "" : e.is_string() || e.is_number() ? jx::text(&e) : e.dump();
          t = core::fold_case(core::trim(t));
          if (!t.empty()) frags.push_back(std::move(t));
        }
      }
      if (wire_.set_exclude_rooms) wire_.set_exclude_rooms(frags);
    }
    if (jx::is_true(ctl, "stop") && bot_running()) stop_bot();
  } catch (...) {
    // The first failing step ends this control; it is not tried again.
  }
}

}  // namespace brisquel::service
