/*
 * Plays the server half of team mode in memory: handlers turn a request's token into a user id,
 * then read or change one team record under one mutex. A heartbeat stores the member's report,
 * clears what it acknowledges and takes back the record with whatever is still pending; the
 * leader's commands and assignments wait for that pickup. No timer runs: liveness and P&L limits
 * are checked when a heartbeat, a record request or look() comes in. Functions ending in _locked,
 * like find, alive and stamp, expect m_ to be held already, because one thread cannot take it
 * twice.
 */
#include "support/service/fake_team.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace brisquel::testing {

using nlohmann::json;

namespace {

const char* const VERBS[] = {"create", "respond", "leave", "invite", "kick", "cmd", "mcmd", "settings", "assign"};

// Refusals go out with HTTP status 200, so a client has to read `ok` and `reason`.
json refusal(const char* reason) { return {{"ok", false}, {"reason", reason}}; }

// A missing field or one of another type counts as 0, where a direct get would throw.
double num(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string text(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// `now` must be set: a joined member's heartbeat calls it, and an empty std::function throws. It
// runs with m_ held, so it must not call back into this object.
FakeTeam::FakeTeam(Options opt) : opt_(std::move(opt)) {}

FakeTeam::FakeTeam(FakeService& svc, Options opt) : FakeTeam(std::move(opt)) { serve(svc); }

// The handlers keep `this`, so the FakeTeam has to outlive any request the service may still
// deliver.
void FakeTeam::serve(FakeService& svc) {
  svc.on("/api/heartbeat", [this](const FakeRequest& r) { return answer("heartbeat", r); });
  svc.on("/api/team/status", [this](const FakeRequest& r) { return answer("status", r); });
  for (const char* v : VERBS)
    svc.on(std::string("/api/team/") + v, [this, v](const FakeRequest& r) { return answer(v, r); });
}

void FakeTeam::user(const std::string& token, const std::string& user_id) {
  std::lock_guard g(m_);
  tokens_[token] = user_id;
}

// Replaces any earlier team. Everyone starts as joined but not alive until his first heartbeat.
void FakeTeam::form(const std::string& leader, const std::vector<std::string>& members) {
  std::lock_guard g(m_);
  team_.emplace();
  team_->leader = leader;
  team_->members.push_back(Member{leader});
  for (const auto& id : members) team_->members.push_back(Member{id});
}

void FakeTeam::remove(const std::string& user_id) {
  std::lock_guard g(m_);
  if (team_) std::erase_if(team_->members, [&](const Member& x) { return x.id == user_id; });
}

void FakeTeam::cut(const std::string& user_id, bool off) {
  std::lock_guard g(m_);
  if (off) cut_.insert(user_id);
  else cut_.erase(user_id);
}

// Not a plain read: the look can stop the team first, and the record then shows that stop.
json FakeTeam::record_for(const std::string& user_id) {
  std::lock_guard g(m_);
  look_locked();
  return record_locked(user_id);
}

// Unlike record_for this does no look, so asking cannot stop the team. `sending` is there only
// while a command waits for its acknowledgement.
json FakeTeam::member(const std::string& user_id) {
  std::lock_guard g(m_);
  const Member* m = find(user_id);
  if (!m) return nullptr;
  json out = m->report;
  out["alive"] = alive(*m);
  if (m->cmd) out["sending"] = m->cmd->cmd;
  return out;
}

void FakeTeam::look() {
  std::lock_guard g(m_);
  look_locked();
}

// The lock covers only the token lookup and is released before the dispatch, since heartbeat,
// record_for and verb each take m_ themselves.
FakeResponse FakeTeam::answer(const std::string& verb_name, const FakeRequest& req) {
  const json& body = req.json;
  std::string uid;
  {
    std::lock_guard g(m_);
    const auto it = body.is_object() ? tokens_.find(text(body, "token")) : tokens_.end();
    if (it == tokens_.end()) return FakeResponse::json(refusal("bad_token"));
    uid = it->second;
    // Dropped before the report is stored, so `seen` ages and the user can go dead as if his link
    // had failed.
    if (cut_.count(uid)) return FakeResponse::dropped();
  }
  if (verb_name == "heartbeat") return FakeResponse::json(heartbeat(uid, body));
  if (verb_name == "status") return FakeResponse::json({{"ok", true}, {"team", record_for(uid)}});
  return FakeResponse::json(verb(uid, verb_name, body));
}

json FakeTeam::heartbeat(const std::string& uid, const json& body) {
  std::lock_guard g(m_);
  json reply = {{"ok", true}};
  Member* m = find(uid);
  if (m && m->status == "joined") {
    // Refreshed before look_locked, so a member back after a long gap is not found gone by his own
    // report.
    m->seen = opt_.now();
    m->reported = true;
    // Must precede the P&L check below: the report that acknowledges a start already belongs to
    // the new run. With "s5" pending, a late "s4" clears nothing.
    if (m->cmd && body.contains("cmd_ack") && body["cmd_ack"] == m->cmd->at) m->cmd.reset();
    // A report made before the member took a new team run's start counts
    // the run before it: its P&L is not the new run's.
    const bool counts = !(m->cmd && (m->cmd->cmd == "start" || m->cmd->cmd == "reset") && m->cmd->who == "team");
    // Fields the report leaves out keep their last value.
    for (const char* k : {"cap", "pnl", "state", "step", "sess", "cur", "info"})
      if (body.contains(k) && (counts || std::string_view(k) != "pnl")) m->report[k] = body[k];
    if (!m->assign_acked && body.contains("assign_ack") && body["assign_ack"] == m->assign_at) m->assign_acked = true;
  }
  // Looks after storing, so a limit crossed by this very report stops the team and the stop goes
  // out in this reply.
  look_locked();
  reply["team"] = record_locked(uid);
  m = find(uid);
  if (m && m->status == "joined") {
    if (m->cmd) {
      reply["cmd"] = m->cmd->cmd;
      reply["cmd_at"] = m->cmd->at;
      reply["cmd_who"] = m->cmd->who;
    }
    if (!m->assign_acked) {
      reply["assign"] = m->assign;
      reply["assign_at"] = m->assign_at;
    }
  }
  return reply;
}

json FakeTeam::verb(const std::string& uid, const std::string& what, const json& body) {
  std::lock_guard g(m_);
  const bool leads = team_ && team_->leader == uid;
  Member* me = find(uid);
  if (what == "create") {
    // An open invite blocks this too. Only one team is held, so a create by an outsider replaces
    // it.
    if (me) return refusal("already_in_team");
    team_.emplace();
    team_->leader = uid;
    team_->name = text(body, "name");
    team_->id = "t" + std::to_string(++seq_);
    team_->members.push_back(Member{uid});
    return {{"ok", true}};
  }
  if (what == "respond") {
    if (!me || me->status != "invited") return refusal("no_invite");
    if (body.value("accept", false)) me->status = "joined";
    else std::erase_if(team_->members, [&](const Member& x) { return x.id == uid; });
    return {{"ok", true}};
  }
  if (what == "leave") {
    if (!me) return refusal("no_invite");
    if (leads) team_.reset();  // a leader's leave disbands the team
    else std::erase_if(team_->members, [&](const Member& x) { return x.id == uid; });
    return {{"ok", true}};
  }
  // Everything below is for the leader, and `leads` also guarantees that team_ is set.
  if (!leads) return refusal("not_leader");
  const std::string who = text(body, "user_id");
  Member* target = find(who);
  if (what == "invite") {
    // Comes before the target check, because find returns the leader as well and he would get
    // already_invited.
    if (who == uid) return refusal("self");
    if (target) return refusal("already_invited");
    Member m{who};
    m.status = "invited";
    team_->members.push_back(std::move(m));
  } else if (what == "kick") {
    if (!target) return refusal("no_such_user");
    std::erase_if(team_->members, [&](const Member& x) { return x.id == who; });
  } else if (what == "cmd") {
    const std::string cmd = text(body, "cmd");
    if (cmd == "stop") {
      stop_locked("leader");
    } else {
      // Both start and reset zero the P&L below: with tp_pct 5, an old 60 on capital 1000 (6 %)
      // would otherwise stop the new run at the next look.
      if (cmd == "start") {
        team_->stopped = false;
        team_->stop_why.clear();
        team_->armed = true;
      }
      // A new team run counts from nothing, as the members' reports will.
      if (cmd == "start" || cmd == "reset")
        for (auto& m : team_->members) m.report["pnl"] = 0.0;
      team_->cmd = cmd;
      for (auto& m : team_->members)
        if (m.status == "joined") send_locked(m, cmd, "team");
    }
  } else if (what == "mcmd") {
    if (!target) return refusal("no_such_user");
    // Marked "member", so unlike a team start this one does not make heartbeat hold back the P&L.
    send_locked(*target, text(body, "cmd"), "member");
  } else if (what == "settings") {
    // Absent fields keep their setting; a limit that is no number reads as 0 and is switched off.
    // The values live in opt_ and so outlast the team.
    if (body.contains("tp_pct")) opt_.tp_pct = num(body, "tp_pct");
    if (body.contains("sl_pct")) opt_.sl_pct = num(body, "sl_pct");
    if (body.contains("dead_sec")) opt_.dead_sec = num(body, "dead_sec");
    if (body.contains("on_dead")) opt_.on_dead = text(body, "on_dead");
  } else if (what == "assign") {
    if (!target) return refusal("no_such_user");
    json a = body;
    // The rest of the body is passed on to the member, who must not receive the leader's session
    // token.
    a.erase("token");
    assign_locked(*target, std::move(a));
  } else {
    return refusal("offline");
  }
  return {{"ok", true}};
}

json FakeTeam::record_locked(const std::string& uid) {
  const Member* me = find(uid);
  if (!team_ || !me) return nullptr;
  // An invited user learns who leads and the team's name, but no members or sums.
  if (me->status != "joined") return {{"invited", true}, {"leader", team_->leader}, {"team_name", team_->name}};
  json members = json::array();
  double pnl = 0, cap = 0;
  std::string cur;
  for (const auto& m : team_->members) {
    json e = {{"user_id", m.id},
              {"status", m.status},
              {"leader", m.id == team_->leader},
              {"me", m.id == uid},
              {"alive", alive(m)},
              {"base_sern", 0},
              {"base_evn", 0}};
    for (const char* k : {"state", "pnl", "cap", "cur", "step", "info"})
      if (m.report.contains(k)) e[k] = m.report[k];
    if (!m.assign.is_null()) e["assign"] = m.assign;
    pnl += num(m.report, "pnl");
    cap += num(m.report, "cap");
    // The sums add plain numbers without conversion; their currency is the first one reported, in
    // member order.
    if (cur.empty()) cur = text(m.report, "cur");
    members.push_back(std::move(e));
  }
  return {{"name", team_->name},
          {"team_id", team_->id},
          {"leader", uid == team_->leader},
          {"members", members},
          {"sum_pnl", pnl},
          {"sum_cap", cap},
          {"sum_pct", cap > 0 ? pnl / cap * 100 : 0.0},
          {"sum_cur", cur},
          {"tp_pct", opt_.tp_pct},
          {"sl_pct", opt_.sl_pct},
          {"dead_sec", opt_.dead_sec},
          {"on_dead", opt_.on_dead},
          {"stopped", team_->stopped},
          {"stop_why", team_->stop_why},
          {"armed", team_->armed},
          {"cmd", team_->cmd},
          {"resume_on", false}};
}

FakeTeam::Member* FakeTeam::find(const std::string& uid) {
  if (!team_) return nullptr;
  for (auto& m : team_->members)
    if (m.id == uid) return &m;
  return nullptr;
}

// The bound is strict: with dead_sec 60 and a last report at 100, a member is alive at 159 and
// dead at 160.
bool FakeTeam::alive(const Member& m) const { return m.reported && opt_.now() - m.seen < opt_.dead_sec; }

void FakeTeam::look_locked() {
  if (!team_) return;
  bool gone = false;
  for (auto& m : team_->members) {
    const bool now = alive(m);
    // Only the change from alive to dead counts, so one silence is noticed once.
    if (m.was_alive && !now && m.status == "joined") gone = true;
    m.was_alive = now;
  }
  // Comes after the loop so that was_alive stays current between runs; a member already found
  // silent before a start does not stop it.
  if (!team_->armed || team_->stopped) return;
  if (gone && opt_.on_dead == "stop") return stop_locked("dead");
  double pnl = 0, cap = 0;
  for (const auto& m : team_->members) {
    pnl += num(m.report, "pnl");
    cap += num(m.report, "cap");
  }
  // With capital 1000 and P&L -50 this is -5, which meets an sl_pct of 5. No capital gives 0,
  // which trips neither limit.
  const double pct = cap > 0 ? pnl / cap * 100 : 0;
  if (opt_.tp_pct > 0 && pct >= opt_.tp_pct) stop_locked("tp");
  else if (opt_.sl_pct > 0 && pct <= -opt_.sl_pct) stop_locked("sl");
}

// Disarming keeps later looks from stopping again and issuing fresh stamps.
void FakeTeam::stop_locked(const std::string& why) {
  team_->stopped = true;
  team_->armed = false;
  team_->stop_why = why;
  team_->cmd = "stop";
  for (auto& m : team_->members)
    if (m.status == "joined") send_locked(m, "stop", "team");
}

// One slot per member: a newer command replaces one not yet acknowledged, which is then never
// delivered again.
void FakeTeam::send_locked(Member& m, const std::string& cmd, const std::string& who) {
  m.cmd = Cmd{cmd, who, stamp()};
}

void FakeTeam::assign(const std::string& user_id, json a) {
  std::lock_guard g(m_);
  if (Member* m = find(user_id)) assign_locked(*m, std::move(a));
}

// The fresh stamp makes an acknowledgement of the previous assignment miss.
void FakeTeam::assign_locked(Member& m, json a) {
  m.assign = std::move(a);
  m.assign_at = stamp();
  m.assign_acked = false;
}

// Also true for a member who was never assigned anything; false for a non-member.
bool FakeTeam::assign_acked(const std::string& user_id) {
  std::lock_guard g(m_);
  const Member* m = find(user_id);
  return m && m->assign_acked;
}

// The counter also numbers created teams and is never reset, so a stamp from a disbanded team
// cannot match a later one.
json FakeTeam::stamp() { return "s" + std::to_string(++seq_); }

}  // namespace brisquel::testing
