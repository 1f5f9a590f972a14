#pragma once
// The service's side of team mode on a FakeService, kept as the service
// keeps a team: one record with its last team command; every command and
// assignment carries a stamp and goes out again in each answer to its
// member until a report acknowledges that stamp; each member's last report
// (state, P&L, capital) and whether it reported within the team's dead
// time; a member gone quiet during a team run stops the team when the team
// says so, and the combined P&L against the team's limits stops it too.
// A member's entry holds only what the service keeps of his reports: state,
// P&L, capital, currency, step and his summary (`info`); any other field of
// a report never reaches the leader.
// Users are told apart by their session token. Thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/service/fake_service.h"

namespace brisquel::testing {

class FakeTeam {
 public:
  struct Options {
    std::function<double()> now;  // the service's clock (seconds)
    double dead_sec = 60;
    std::string on_dead = "stop";
    double tp_pct = 0, sl_pct = 0;  // 0: off
  };
  // Answers the heartbeat and every team path of `svc`.
  FakeTeam(FakeService& svc, Options opt);
  // Serving no service yet (see serve()).
  explicit FakeTeam(Options opt);
  // The same team on one more service (each program its own, one team).
  void serve(FakeService& svc);

  // A user and its session token.
  void user(const std::string& token, const std::string& user_id);
  // The team as it stands once `leader` made it and `members` joined.
  void form(const std::string& leader, const std::vector<std::string>& members);
  // The user is taken out of the team by the service (as a leader's Remove).
  void remove(const std::string& user_id);
  // While cut, the user's requests get no answer (the link drops).
  void cut(const std::string& user_id, bool off);
  // An assignment for the member as the service passes one on from a
  // leader, whatever its amounts; whether the member acknowledged the last.
  void assign(const std::string& user_id, nlohmann::json a);
  bool assign_acked(const std::string& user_id);

  // The team record as `user_id` receives it; null when in no team.
  nlohmann::json record_for(const std::string& user_id);
  // The member's entry as the service keeps it (null when not a member).
  nlohmann::json member(const std::string& user_id);
  // Liveness and limits looked at now (every request does it too).
  void look();

 private:
  struct Cmd {
    std::string cmd, who;
    nlohmann::json at;
  };
  struct Member {
    explicit Member(std::string user) : id(std::move(user)) {}
    std::string id;
    std::string status = "joined";
    double seen = 0;
    bool reported = false, was_alive = false;
    nlohmann::json report = nlohmann::json::object();
    std::optional<Cmd> cmd;  // sent until acknowledged
    nlohmann::json assign, assign_at;
    bool assign_acked = true;
  };
  struct Team {
    std::string name = "alpha", id = "t1", leader;
    std::vector<Member> members;
    bool stopped = false, armed = false;
    std::string stop_why, cmd;
  };

  FakeResponse answer(const std::string& verb, const FakeRequest& req);
  nlohmann::json heartbeat(const std::string& uid, const nlohmann::json& body);
  nlohmann::json verb(const std::string& uid, const std::string& what, const nlohmann::json& body);
  nlohmann::json record_locked(const std::string& uid);
  Member* find(const std::string& uid);
  bool alive(const Member& m) const;
  void look_locked();
  void stop_locked(const std::string& why);
  void send_locked(Member& m, const std::string& cmd, const std::string& who);
  void assign_locked(Member& m, nlohmann::json a);
  nlohmann::json stamp();

  Options opt_;
  std::mutex m_;
  std::map<std::string, std::string> tokens_;  // token -> user id
  std::set<std::string> cut_;
  std::optional<Team> team_;
  long long seq_ = 0;
};

}  // namespace brisquel::testing
