// Team sync and operator control on the member's side: the service's team
// record kept whole, team commands turned into actions (stop, back to step 1)
// or one-shot items for the window (start, assignment, why a stop came), the
// member's report, the team verbs, and the operator control record applied
// once per time stamp without asking the user.

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

#include "core/config.h"
#include "core/fileio.h"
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

// Acknowledged command stamps kept to tell a repeat from a new command.
constexpr std::size_t ACKED_KEPT = 32;
// Steps of a refused ladder the report names: as many as the summary's own ladder.
constexpr std::size_t REFUSED_LAD_KEPT = 15;

bool was_acked(const ServiceState::Marks& m, const nlohmann::json& at) {
  return std::find(m.acked.begin(), m.acked.end(), at) != m.acked.end();
}

void note_acked(ServiceState::Marks& m, const nlohmann::json& at) {
  m.cmd_ack = at;
  if (was_acked(m, at)) return;
  m.acked.push_back(at);
  if (m.acked.size() > ACKED_KEPT) m.acked.erase(m.acked.begin());
}

// Joined to a team: a record that is not merely an invitation.
bool joined(const TeamState& t) {
  return t && t->is_object() && !t->empty() && !jx::flag(*t, "invited");
}

std::string team_key(const nlohmann::json& t) {
  std::string k = jx::text(t, "team_id");
  return k.empty() ? jx::text(t, "name") : k;
}

nlohmann::json tally_json(const ServiceState::Tally& t) {
  return {{"team", t.team}, {"since", t.since}, {"cap", t.cap}, {"banked", t.banked},
          {"sess", t.sess}, {"base", t.base},   {"last", t.last}};
}

std::optional<ServiceState::Tally> tally_of(const std::filesystem::path& p) {
  auto bytes = core::read_file(p);
  if (!bytes) return std::nullopt;
  nlohmann::json j = nlohmann::json::parse(*bytes, nullptr, false);
  if (!j.is_object() || jx::text(j, "team").empty()) return std::nullopt;
  ServiceState::Tally t;
  t.team = jx::text(j, "team");
  if (const auto* since = jx::get(j, "since")) t.since = *since;
  t.cap = jx::num(j, "cap", 0);
  t.banked = jx::num(j, "banked", 0);
  t.sess = jx::text(j, "sess");
  t.base = jx::num(j, "base", 0);
  t.last = jx::num(j, "last", 0);
  return t;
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
    if (cmd_at && has_stamp(&*cmd_at)) note_acked(m, *cmd_at);
    if (assign_at && has_stamp(&*assign_at)) m.assign_ack = *assign_at;
  });
}

void Backend::team_ack_why(const nlohmann::json& cmd_at, const std::string& why) {
  if (!has_stamp(&cmd_at) || why.empty()) return;
  svc_->marks.with([&](auto& m) { m.cmd_why = std::make_pair(cmd_at, why); });
}

void Backend::team_refuse_assign(const nlohmann::json& assign_at, const std::string& why,
                                 const nlohmann::json& assign) {
  if (!has_stamp(&assign_at)) return;
  // The refused ladder's first steps, as many as a summary's ladder holds:
  // the leader's card lets go of the ladder it sent when they are its own.
  nlohmann::json lad = nlohmann::json::array();
  if (const auto* l = assign.is_object() ? jx::get(assign, "ladder") : nullptr; l && l->is_array())
    for (const auto& x : *l) {
      if (lad.size() >= REFUSED_LAD_KEPT) break;
      auto d = x.is_boolean() ? std::nullopt : jx::as_num(x);
      lad.push_back(d ? nlohmann::json(*d) : nlohmann::json(nullptr));
    }
  svc_->marks.with([&](auto& m) {
    m.assign_ack = assign_at;
    m.assign_why = std::make_pair(assign_at, why);
    m.assign_lad = std::move(lad);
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

  const auto [cap, pnl] = team_tally_step(st, counted);
  nlohmann::json r = {
      {"cap", cap},
      {"pnl", pnl},
      {"state", state},
      {"pick", pick},
      {"step", st.step},
      {"sess", sess()},
      {"cur", cur},
  };
  nlohmann::json info = svc_->team_info.get();
  if (!info.is_object()) info = nlohmann::json::object();
  auto [cmd_ack, assign_ack, cmd_why, assign_why, assign_lad] = svc_->marks.with(
      [](auto& m) { return std::make_tuple(m.cmd_ack, m.assign_ack, m.cmd_why, m.assign_why, m.assign_lad); });
  if (cmd_ack) r["cmd_ack"] = *cmd_ack;
  if (assign_ack) r["assign_ack"] = *assign_ack;
  // Why the last command or assignment acknowledged was not carried out
  // travels in the summary: the service keeps a member's `info` and hands it
  // to the leader whole, and no other field of the report reaches him.
  if (cmd_ack && cmd_why && cmd_why->first == *cmd_ack) info["cmd_why"] = cmd_why->second;
  if (assign_ack && assign_why && assign_why->first == *assign_ack) {
    info["assign_why"] = assign_why->second;
    info["assign_lad"] = assign_lad;
  }
  // Once a reason went out, a summary without one goes too, so the one the
  // service keeps no longer names it.
  if (!info.empty() || cmd_why || assign_why) r["info"] = std::move(info);
  return r;
}

void Backend::team_take(const nlohmann::json& r, bool commands) {
  const auto* tm = jx::get(r, "team");
  if (!tm || !tm->is_object() || tm->empty()) return;
  auto held = std::make_shared<const nlohmann::json>(*tm);
  if (!jx::flag(*held, "invited")) {
    TeamState prev = svc_->team.with([&](TeamState& t) { return std::exchange(t, held); });
    // The service sends a member's waiting command with every such message:
    // what the first one after an absence carries waited for this program.
    const bool after_gap = commands && svc_->team_gap.exchange(false);
    team_take_cmd(r, prev, held, after_gap);
  } else {
    team_gone(held);  // only invited now: out of any team it was in
  }
}

void Backend::team_take_cmd(const nlohmann::json& r, const TeamState& prev, const TeamState& held, bool after_gap) {
  std::string cmd = jx::text(r, "cmd");
  if (cmd.empty()) cmd = jx::text(*held, "cmd");
  const auto* cmd_at = jx::get(r, "cmd_at");
  const bool stamped = has_stamp(cmd_at);
  // Carried out once per stamp: a repeat (the service sends a command until
  // it is acknowledged, and a late message may repeat an older one) is not.
  auto first_time = [&](bool ack) {
    return svc_->marks.with([&](auto& m) {
      if (was_acked(m, *cmd_at)) return false;
      if (ack) note_acked(m, *cmd_at);
      return true;
    });
  };
  const bool whole_team = jx::text(r, "cmd_who") != "member";

  if (cmd == "stop") {
    // A stop takes effect once: by its stamp when it has one (it acknowledges
    // itself), else when the record turns to stopped. So a stop already
    // acknowledged never ends a run started after it.
    const bool turned = !(prev && jx::flag(*prev, "stopped")) && jx::flag(*held, "stopped");
    const bool fresh = stamped ? first_time(true) : turned;
    std::string why = jx::text(*held, "stop_why");
    if (why.empty()) why = "stop";
    if (fresh && bot_running()) {
      team_stop_run(whole_team ? why : std::string("member"));
    } else if (turned) {
      svc_->marks.with([&](auto& m) { m.pending.stopped = why; });
    }
  } else if (cmd == "start" && stamped) {
    // A start is carried out only while it is fresh: one that waited while
    // this program was away (signed out, or cut off for the dead time) may
    // be minutes or hours old, and nobody pressed Start for now. It is
    // acknowledged with its reason and the window says so.
    const bool fresh = svc_->marks.with([&](auto& m) {
      if (was_acked(m, *cmd_at)) return false;
      if (after_gap) {
        note_acked(m, *cmd_at);
        m.cmd_why = std::make_pair(*cmd_at, std::string("too_old"));
        m.pending.start.reset();
        m.pending.start_stale = true;
      } else {
        m.pending.start = *cmd_at;
      }
      m.pending.start_one = !whole_team;
      return true;
    });
    // The team's run begins: its P&L counts from here.
    if (fresh && whole_team) team_tally_reset(*cmd_at);
  } else if (cmd == "step" && stamped) {
    if (first_time(true)) {
      try {
        set_step(1);
      } catch (...) {
      }
    }
  } else if (cmd == "reset" && stamped) {
    if (first_time(true)) team_tally_reset(*cmd_at);
  }

  const auto* assign = jx::get(r, "assign");
  const auto* assign_at = jx::get(r, "assign_at");
  if (assign && !assign->is_null() && has_stamp(assign_at)) {
    svc_->marks.with([&](auto& m) {
      if (m.assign_ack != *assign_at) m.pending.assign = std::make_pair(*assign, *assign_at);
    });
  }
}

void Backend::team_gone(TeamState now) {
  TeamState prev = svc_->team.with([&](TeamState& t) { return std::exchange(t, now); });
  if (!joined(prev) || joined(now)) return;
  // Removed, left or disbanded: the team's run ends with the hand that stands.
  {
    std::lock_guard file(svc_->tally_m);
    svc_->tally.set(std::nullopt);
    svc_->tally_read = true;
    std::error_code ec;
    std::filesystem::remove(team_tally_path(), ec);
  }
  if (bot_running()) team_stop_run("left");
}

double Backend::team_dead_sec() const {
  double dead = 0;
  if (auto tm = team_state(); tm && tm->is_object()) dead = jx::num(*tm, "dead_sec", 0);
  return dead > 0 ? dead : 60;
}

void Backend::note_contact() {
  const double now = clk().now();
  const double before = svc_->contact_at.exchange(now);
  if (now - before >= team_dead_sec()) svc_->team_gap = true;
}

void Backend::team_watch_link() {
  const double now = clk().now();
  if (ws_connected()) note_contact();
  if (!in_team() || !bot_running()) return;
  if (now - svc_->contact_at.load() < team_dead_sec()) return;
  // The team cannot see this run nor stop it: it ends with the hand that stands.
  team_stop_run("unreachable");
}

void Backend::team_stop_run(std::string why) {
  try {
    stop_bot();
  } catch (...) {
    // Nothing more to try here; the window is told all the same.
  }
  svc_->marks.with([&](auto& m) { m.pending.stopped = std::move(why); });
}

std::filesystem::path Backend::team_tally_path() const {
  return opt_.team_tally_file.empty() ? config::data_path("team_tally.json") : opt_.team_tally_file;
}

void Backend::team_tally_load() const {
  if (svc_->tally_read.exchange(true)) return;
  if (auto kept = tally_of(team_tally_path())) svc_->tally.set(std::move(kept));
}

std::pair<double, double> Backend::team_tally_step(const RunStatus& st, bool counted) const {
  double cap = counted ? st.start_balance : 0.0;
  const double pnl = counted ? st.pnl : 0.0;
  if (counted && cap <= 0) {
    // A run that has not read its start balance yet: the balance the casino
    // shows now is its capital.
    if (auto live = casino_view().live)
      if (const auto* bal = jx::get(*live, "balance")) cap = jx::as_num(*bal).value_or(0.0);
  }
  auto tm = team_state();
  if (!joined(tm)) return {core::round2(cap), core::round2(pnl)};
  const std::string team = team_key(*tm);
  const std::string run = sess();
  std::lock_guard file(svc_->tally_m);
  team_tally_load();
  std::optional<ServiceState::Tally> before;
  ServiceState::Tally t = svc_->tally.with([&](std::optional<ServiceState::Tally>& held) {
    before = held;
    if (!held || held->team != team) {
      // Joined now (or a team of its own): what ran before is not the team's.
      held = ServiceState::Tally{};
      held->team = team;
      held->sess = run;
      held->base = held->last = pnl;
    }
    if (counted && !run.empty()) {
      if (held->sess != run) {  // a new run: the last one's hands stay counted
        held->banked += held->last - held->base;
        held->sess = run;
        held->base = 0;
      }
      held->last = pnl;
      if (held->cap <= 0 && cap > 0) held->cap = cap;
    }
    return *held;
  });
  if (!before || !(*before == t)) core::atomic_write(team_tally_path(), tally_json(t).dump());
  return {core::round2(t.cap > 0 ? t.cap : cap), core::round2(t.total())};
}

void Backend::team_tally_reset(const nlohmann::json& since) const {
  auto tm = team_state();
  if (!joined(tm)) return;
  const std::string run = sess();
  double pnl = 0;
  if (engine()) {
    try {
      pnl = status().pnl;
    } catch (...) {
    }
  }
  std::lock_guard file(svc_->tally_m);
  team_tally_load();  // a start this program took before a restart is not taken twice
  ServiceState::Tally t;
  t.team = team_key(*tm);
  t.since = since;
  t.sess = run;
  t.base = t.last = pnl;
  const bool fresh = svc_->tally.with([&](std::optional<ServiceState::Tally>& held) {
    if (held && held->team == t.team && held->since == since) return false;
    held = t;
    return true;
  });
  if (fresh) core::atomic_write(team_tally_path(), tally_json(t).dump());
}

std::optional<std::pair<std::string, double>> Backend::team_count() const {
  auto tm = team_state();
  if (!joined(tm)) return std::nullopt;
  const std::string team = team_key(*tm);
  const RunStatus st = status();
  // As the next report counts it (team_tally_step), without keeping anything.
  const bool counted = st.running || engine() != nullptr;
  const std::string run = sess();
  std::optional<ServiceState::Tally> t;
  {
    std::lock_guard file(svc_->tally_m);
    team_tally_load();
    t = svc_->tally.get();
  }
  if (!t || t->team != team) return std::make_pair(team + "\n" + nlohmann::json().dump(), 0.0);
  double total = t->total();
  if (counted && !run.empty()) total = t->sess == run ? t->banked + st.pnl - t->base : t->total() + st.pnl;
  return std::make_pair(team + "\n" + t->since.dump(), core::round2(total));
}

void Backend::team_refresh_now() {
  const std::string tok = token();
  if (tok.empty()) return;
  api::ApiReply r = api::post("/api/team/status", nlohmann::json{{"token", tok}}, 6);
  if (!api::accepted(r)) return;
  note_contact();
  const auto* tm = jx::get(r, "team");
  if (tm && !tm->is_null() && !tm->is_object()) return;  // no team record: nothing changes
  // A stop in the record is carried out only when the record turns to
  // stopped; a member's start since an acknowledged stop stands.
  if (tm && tm->is_object() && !tm->empty()) team_take(nlohmann::json{{"team", *tm}}, false);
  else team_gone(tm && tm->is_object() ? std::make_shared<const nlohmann::json>(*tm) : nullptr);
  svc_->team_loaded = true;  // an accepted read is a read, whoever asked for it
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
