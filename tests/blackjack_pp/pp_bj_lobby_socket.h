#pragma once
// The provider's lobby socket as the blackjack lobby scan meets it: a link
// whose Origin is not the expected one is closed at once; "available"
// answers the table keys, "subscribe" the snapshots of the tables the test
// chose, then their deltas (seat changes), then nothing more. Every message
// a link sent is kept.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/jsonx.h"
#include "support/service/fake_service.h"

namespace brisquel::testing {

class PpBjLobbySocket {
 public:
  struct Script {
    std::string origin = "https://client.pplobby.test";
    std::vector<std::string> keys;  // empty: the ids of the snapshots
    std::vector<nlohmann::json> snapshots = default_tables();
    std::vector<nlohmann::json> deltas;  // sent after the snapshots
  };

  explicit PpBjLobbySocket(FakeService& fake) {
    fake.on_ws("/ws", [this](FakeWsConn& c) { serve(c); });
  }
  void set(Script s) {
    std::lock_guard g(m_);
    script_ = std::move(s);
  }
  Script script() const {
    std::lock_guard g(m_);
    return script_;
  }
  // Messages the links sent, in order; the Origin of every link.
  std::vector<nlohmann::json> got() const {
    std::lock_guard g(m_);
    return got_;
  }
  std::vector<std::string> origins() const {
    std::lock_guard g(m_);
    return origins_;
  }
  void clear() {
    std::lock_guard g(m_);
    got_.clear();
    origins_.clear();
  }

  // One lobby message of a table.
  static nlohmann::json table(const std::string& id, const std::string& name, const std::string& type,
                              const std::string& subtype, double min, std::vector<int> taken,
                              const std::string& loader = "blackjack3", bool open = true) {
    nlohmann::json t = {{"tableId", id},
                        {"tableName", name},
                        {"tableType", type},
                        {"tableSubtype", subtype},
                        {"gameLoaderKey", loader},
                        {"tableOpen", open},
                        {"maintenance", false},
                        {"tableImage", "https://img.pplobby.test/snaps/bj" + id + "/poster.jpg"},
                        {"tableLimits", {{"minBet", min}, {"maxBet", 500}}}};
    if (type == "BLACKJACK")
      for (int k = 1; k <= 7; ++k) t["seat" + std::to_string(k)] = std::find(taken.begin(), taken.end(), k) != taken.end();
    return t;
  }
  // Seven-seat tables (one VIP, one speed, one full), ONE tables and a
  // baccarat table.
  static std::vector<nlohmann::json> default_tables() {
    return {table("374", "Blackjack 3", "BLACKJACK", "classicblackjack", 1, {1, 2, 3}),
            table("375", "VIP Blackjack 1", "BLACKJACK", "classicblackjack", 1, {}),
            table("376", "Speed Blackjack 2", "BLACKJACK", "speedblackjack", 1, {}),
            table("377", "Blackjack 7", "BLACKJACK", "classicblackjack", 1, {1, 2, 3, 4, 5, 6, 7}),
            table("378", "Blackjack 8", "BLACKJACK", "classicblackjack", 1, {1, 2, 3, 4, 5}),
            table("902", "One Blackjack 2", "ONEBJ", "oneblackjack", 1, {}, "oneblackjack2"),
            table("901", "One Blackjack 1", "ONEBJ", "oneblackjack", 5, {}, "oneblackjack2"),
            table("401", "Baccarat 1", "BACCARAT", "", 1, {}, "baccarat")};
  }

 private:
  void serve(FakeWsConn& c) {
    const Script s = script();
    const auto h = c.request().headers.find("origin");
    const std::string origin = h == c.request().headers.end() ? "" : h->second;
    {
      std::lock_guard g(m_);
      origins_.push_back(origin);
    }
    if (origin != s.origin) {
      c.close();
      return;
    }
    while (auto m = c.read()) {
      nlohmann::json j = core::jsonx::parse(*m);
      {
        std::lock_guard g(m_);
        got_.push_back(j);
      }
      const std::string type = core::jsonx::text(j, "type");
      if (type == "available") {
        nlohmann::json keys = nlohmann::json::array();
        if (s.keys.empty())
          for (const auto& t : s.snapshots) keys.push_back(t["tableId"]);
        else
          for (const auto& k : s.keys) keys.push_back(k);
        c.write(nlohmann::json{{"tableKey", keys}}.dump());
      } else if (type == "subscribe") {
        for (const auto& t : s.snapshots)
          if (!c.write(t.dump())) return;
        for (const auto& d : s.deltas)
          if (!c.write(d.dump())) return;
      }
    }
  }

  mutable std::mutex m_;
  Script script_;
  std::vector<nlohmann::json> got_;
  std::vector<std::string> origins_;
};

}  // namespace brisquel::testing
