#pragma once
// The fixture casino lobby for browser tests: the casino's lobby page (at
// LOBBY_PATH) holding the provider's lobby frame and its tile frame, a mode
// script the test steers (tiles, dead session, multiplay, ...), and the fake
// provider lobby socket with 60 table configurations and 50 histories.

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/browser/test_browser.h"

namespace brisquel::testing {

inline constexpr const char* LOBBY_PATH = "/casino/games/evolution-baccarat-lobby";

// A history message's `results` from (cell, ties) pairs.
nlohmann::json lobby_results(std::initializer_list<std::pair<const char*, int>> r);

// The fake lobby socket: 60 configurations (57 titled baccarat tables "Table
// 1".. , two roulette, one without a title, one without history) and 50
// histories; t02 and t05 are favourites.
struct FakeLobbySocket {
  std::mutex m;
  nlohmann::json configs = nlohmann::json::object();
  nlohmann::json histories = nlohmann::json::object();
  std::vector<std::string> pushed;
  std::atomic<int> close_epoch{0};
  std::atomic<int> subscriptions{0};

  FakeLobbySocket();
  // Sent to every program socket that subscribed, in order.
  void push(const nlohmann::json& msg);
  void serve(const HttpRequest& r, WsPeer& peer);
};

// The routes and the socket handler on the rig's fixture server; one per
// test program, kept for its life.
class FixtureLobby {
 public:
  static FixtureLobby& install(FixtureServer& fx);
  void set_mode(nlohmann::json m);
  // The five tiles the lobby frame draws by default.
  static nlohmann::json default_tiles();
  FakeLobbySocket& socket() { return socket_; }

 private:
  FixtureLobby() = default;
  FakeLobbySocket socket_;
  std::mutex mode_lock_;
  nlohmann::json mode_ = nlohmann::json::object();
};

}  // namespace brisquel::testing
