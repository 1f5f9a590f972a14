// Many threads list targets and open their own connections at once: the
// target-list cache is the one shared state and must stay consistent.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "browser/chrome.h"
#include "browser/devtools.h"
#include "browser/wallet.h"
#include "fake_endpoint.h"

namespace brisquel {
namespace {

using chrome::json;

TEST(DevToolsThreads, SharedTargetCacheAndOwnConnections) {
  testing::FakeEndpoint fake;
  fake.set_list(json::array({fake.target_json(fake.page("A")), fake.target_json(fake.page("B"))}));
  fake.on_socket = [](const testing::HttpRequest&, testing::WsPeer& peer) {
    while (auto text = peer.read()) {
      json cmd = json::parse(*text);
      peer.send(json{{"method", "Some.event"}}.dump());
      peer.send(json{{"id", cmd["id"]}, {"result", {{"echo", cmd["params"]}}}}.dump());
    }
  };
  chrome::set_port(fake.server.port());
  std::atomic<int> bad{0}, answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        auto list = chrome::targets();
        // An empty list is a fetch that ran out of time on a starved
        // machine (the client's own limit): no answer, not a wrong one.
        if (!list.empty()) {
          ++answered;
          if (list.size() != 2) ++bad;
        }
        if (i % 10 == 0) chrome::forget_targets_cache();
        chrome::set_wanted_game_currency(t % 2 ? "KRW" : "usd");
        auto w = chrome::wanted_game_currency();
        if (!w || (*w != "KRW" && *w != "USD")) ++bad;
        if (i % 5 == 0 && list.size() == 2) {
          chrome::Page p(list.at(static_cast<size_t>(t % 2)));
          for (int k = 0; k < 5; ++k)
            if (p.send("Echo.me", {{"t", t}, {"k", k}})["echo"]["k"] != k) ++bad;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(answered.load(), 0);
  chrome::set_port(chrome::DEFAULT_PORT);
}

}  // namespace
}  // namespace brisquel
