#pragma once
// The Pragmatic blackjack entry's pages for the browser programs: the
// Pragmatic rig's signed-in Stake page and launch request (on the casino
// host), and on the provider's game host the session's lobby address
// (/gs2c/game/load with the lobby application in a child frame), the table
// start address that hands the tab to the room page of the table's loader
// key, the fixture rooms (with a croupier that deals rounds by itself when
// the test asks), and the signed-out page that a session the test
// marks as expired gets instead. The lobby socket lists blackjack tables
// and checks the Origin.

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "blackjack_pp/pp_bj_lobby_socket.h"
#include "providers_pp/pp_site.h"
#include "support/build_paths.h"

namespace brisquel::testing {

class PpBjEntrySite {
 public:
  PpBjEntrySite() : socket_(site().server()) {
    auto& s = site().server();
    const fs::path dir = fs::path(brisquel::build_paths::fixtures_dir) / "casino" / "ppbj";
    auto page = [dir](const char* name) { return core::read_file(dir / name).value_or(""); };
    // The room; with ?deal= its croupier runs rounds by itself.
    auto room = [room = page("room.html"), dealer = page("dealer.js")](const FakeRequest& r) {
      if (query_value(r.target, "deal").empty()) return FakeResponse::html(200, room);
      std::string with = room;
      with.insert(with.rfind("</body>"), "<script>\n" + dealer + "\n</script>\n");
      return FakeResponse::html(200, with);
    };
    s.on("/desktop/blackjack3/", room);
    s.on("/desktop/oneblackjack2/", room);
    s.on("/apps/lobby/", FakeResponse::html(200, page("lobby.html")));
    const std::string signed_out = page("signed_out.html"), load = page("game_load.html"), start = page("start.html");
    s.on("/gs2c/game/load", [this, signed_out, load](const FakeRequest& r) {
      const std::string ssid = query_value(r.target, "ssid");
      if (expired(ssid)) return FakeResponse::html(200, signed_out);
      return FakeResponse::html(200, fill(load, {{"{{SSID}}", ssid}})).after(load_hold());
    });
    s.on("/gs2c/lobby/game/start", [this, signed_out, start](const FakeRequest& r) {
      if (expired(query_value(r.target, "ssid"))) return FakeResponse::html(200, signed_out);
      const std::string symbol = query_value(r.target, "symbol");
      const std::string target =
          "/desktop/" + query_value(r.target, "gameLoaderKey") + "/?symbol=" + symbol + room_query(symbol);
      return FakeResponse::html(200, fill(start, {{"{{TARGET}}", json(target).dump()}}));
    });
  }

  // Every later request with this session id gets the signed-out page.
  void expire(const std::string& ssid) {
    std::lock_guard g(m_);
    expired_.insert(ssid);
  }
  // Real seconds before the game page answers (120: never, for a test).
  void hold_load(double seconds) {
    std::lock_guard g(m_);
    hold_ = seconds;
  }
  // More of the room's address for one table ("&occ=1,2&fx=popup").
  void room_extra(const std::string& symbol, const std::string& query) {
    std::lock_guard g(m_);
    extra_[symbol] = query;
  }
  void reset() {
    site().reset();
    std::lock_guard g(m_);
    expired_.clear();
    extra_.clear();
    hold_ = 0;
    PpBjLobbySocket::Script lobby;
    lobby.origin = site().origin(LOBBY);
    socket_.set(lobby);
    socket_.clear();
  }
  PpBjLobbySocket& socket() { return socket_; }
  // The symbols of the start requests, in order.
  std::vector<std::string> starts() const {
    std::vector<std::string> out;
    for (const auto& r : site().server().requests("/gs2c/lobby/game/start")) out.push_back(query_value(r.target, "symbol"));
    return out;
  }

 private:
  bool expired(const std::string& ssid) {
    std::lock_guard g(m_);
    return expired_.count(ssid) > 0;
  }
  double load_hold() {
    std::lock_guard g(m_);
    return hold_;
  }
  std::string room_query(const std::string& symbol) {
    std::lock_guard g(m_);
    auto it = extra_.find(symbol);
    return it == extra_.end() ? "" : it->second;
  }

  PpBjLobbySocket socket_;
  std::mutex m_;
  std::set<std::string> expired_;
  std::map<std::string, std::string> extra_;
  double hold_ = 0;
};

// The program's one entry site (made with the Pragmatic rig's, before the browser).
inline PpBjEntrySite& entry_site() {
  static PpBjEntrySite* s = new PpBjEntrySite();  // lives to the end: the browser reaches it until exit
  return *s;
}

}  // namespace brisquel::testing
