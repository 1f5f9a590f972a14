#pragma once
// Scripted /ws links on the fake service: each link answers the client's
// `auth` with true, false or nothing, pushes the scripted frames (text or
// binary), then either reads until the client goes, or stops reading for a
// while (so pings go unanswered). Everything the client sent is kept.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/jsonx.h"
#include "support/service/fake_service.h"

namespace brisquel::testing {

class ScriptedSocket {
 public:
  struct Script {
    std::optional<bool> auth = true;  // the answer to "auth"; nothing: no answer
    std::vector<std::string> push;    // text frames sent after the answer
    std::vector<std::string> push_binary;
    double stall = 0;                 // > 0: then read nothing for up to this many real seconds
                                      // (less when the ScriptedSocket ends first), and end
  };

  struct Link {
    double opened = 0;                       // process clock at the upgrade
    std::string user_agent;
    std::vector<nlohmann::json> frames;      // object frames the client sent
  };

  explicit ScriptedSocket(FakeService& fake, const std::string& path = "/ws") : st_(std::make_shared<State>()) {
    fake.on_ws(path, [st = st_](FakeWsConn& c) { st->serve(c); });
  }

  ~ScriptedSocket() { st_->stall_end.set(); }
  ScriptedSocket(const ScriptedSocket&) = delete;
  ScriptedSocket& operator=(const ScriptedSocket&) = delete;

  void script(Script s) {
    std::lock_guard g(st_->m);
    st_->script = std::move(s);
  }
  std::vector<Link> links() const {
    std::lock_guard g(st_->m);
    return st_->links;
  }
  std::size_t count() const {
    std::lock_guard g(st_->m);
    return st_->links.size();
  }
  // Frames of kind `t` over all links, in order.
  std::vector<nlohmann::json> frames(const std::string& t) const {
    std::lock_guard g(st_->m);
    std::vector<nlohmann::json> out;
    for (const auto& l : st_->links)
      for (const auto& f : l.frames)
        if (core::jsonx::text(f, "t") == t) out.push_back(f);
    return out;
  }

 private:
  struct State {
    mutable std::mutex m;
    Script script;
    std::vector<Link> links;
    core::StopEvent stall_end;

    void serve(FakeWsConn& c) {
      Script s;
      std::size_t me;
      {
        std::lock_guard g(m);
        s = script;
        auto ua = c.request().headers.find("user-agent");
        links.push_back({core::clock().now(), ua == c.request().headers.end() ? "" : ua->second, {}});
        me = links.size() - 1;
      }
      auto keep = [&](const std::string& raw) {
        auto j = core::jsonx::parse(raw);
        if (!j.is_object()) return;
        std::lock_guard g(m);
        links[me].frames.push_back(std::move(j));
      };
      auto first = c.read();
      if (!first) return;
      keep(*first);
      if (s.auth) c.write(nlohmann::json{{"t", "auth"}, {"ok", *s.auth}}.dump());
      for (const auto& b : s.push_binary) c.write_binary(b);
      for (const auto& f : s.push) c.write(f);
      if (s.stall > 0) {
        stall_end.wait_for(core::Seconds(s.stall));
        return;
      }
      while (auto f = c.read()) keep(*f);
    }
  };
  std::shared_ptr<State> st_;
};

}  // namespace brisquel::testing
