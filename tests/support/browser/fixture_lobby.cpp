/*
 * Stands in for a casino lobby in browser tests, over HTTP pages and a websocket. The pages are
 * fixture files with the server's own origins filled in, and they load their settings as a script
 * built from the current mode. The socket answers the lobby's opening messages from tables made in
 * the constructor, then relays whatever a test pushes to connections that have subscribed. Tests
 * and connections share the push list under one lock, and the mode has a lock of its own.
 */
#include "support/browser/fixture_lobby.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/fileio.h"
#include "support/build_paths.h"

namespace brisquel::testing {

using json = nlohmann::json;

namespace {

// The casino and provider origins put into a fixture page.
std::string subst(std::string s, const FixtureServer& f) {
  // The search resumes after the inserted text, so an origin that contained its own placeholder
  // could not loop forever.
  for (auto [from, to] : {std::pair<std::string, std::string>{"{{STAKE}}", f.stake_origin()}, {"{{EVO}}", f.evo_origin()}})
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

// A zero tie count leaves the key out: {"B", 1}, {"P", 0} becomes [{"c":"B","ties":1},{"c":"P"}]
// under "results".
json lobby_results(std::initializer_list<std::pair<const char*, int>> r) {
  json out = json::array();
  for (auto [c, ties] : r) {
    json e = {{"c", c}};
    if (ties) e["ties"] = ties;
    out.push_back(e);
  }
  return {{"results", out}};
}

FakeLobbySocket::FakeLobbySocket() {
  auto id = [](int i) { return std::string("t") + (i < 10 ? "0" : "") + std::to_string(i); };
  for (int i = 1; i <= 60; ++i) {
    json c = {{"gt", "baccarat"}, {"title", "Table " + std::to_string(i)}, {"bl", {{"min", i}, {"max", 1000 * i}}}};
    // Odd entries on purpose: t57 and t58 are another game and have no limits, and t59 has no
    // title.
    if (i == 57 || i == 58) c = {{"gt", "roulette"}, {"title", "Roulette " + std::to_string(i)}};
    if (i == 59) c.erase("title");
    configs[id(i)] = c;
    // Tables t51 to t60 get no history, so a subscription naming them is answered without those
    // keys.
    if (i <= 50) {
      json r = json::array();
      for (int k = 0; k < 8; ++k) r.push_back({{"c", (i + k) % 3 == 0 ? "P" : "B"}});
      histories[id(i)] = {{"results", r}};
    }
  }
  // Replaces the generated patterns of t01 and t02 with short fixed ones, so this must come after
  // the loop.
  histories["t01"] = lobby_results({{"B", 1}, {"P", 0}, {"B", 2}});
  histories["t02"] = lobby_results({{"P", 0}, {"P", 0}});
}

void FakeLobbySocket::push(const json& msg) {
  std::lock_guard g(m);
  pushed.push_back(msg.dump());
}

void FakeLobbySocket::serve(const HttpRequest& r, WsPeer& peer) {
  if (r.path.rfind("/lobby/socket/", 0) != 0) return;
  // Taken before the first read, so a change of close_epoch during the opening messages also ends
  // the connection.
  const int epoch = close_epoch.load();
  bool program = false;
  while (true) {
    auto text = peer.read();
    if (!text) return;
    // Parsing without exceptions turns bad text into a discarded value, which the object check
    // then skips.
    json j = json::parse(*text, nullptr, false);
    if (!j.is_object()) continue;
    std::string type = j.value("type", "");
    if (type == "lobby.initLobby") {
      std::lock_guard g(m);
      peer.send(json{{"id", "c"}, {"type", "lobby.configs"}, {"args", {{"configs", configs}}}}.dump());
      peer.send(json{{"id", "m"}, {"type", "lobby.mylist"}, {"args", {{"tables", {"t02", "t05"}}}}}.dump());
      // An init with id "vl1" keeps reading, since its subscription is still to come; other ids go
      // on to the wait loop with program false and get no pushes.
      if (j.value("id", "") != "vl1") break;  // the lobby's own socket
    } else if (type == "lobby.subscribe") {
      program = true;
      ++subscriptions;
      json h = json::object();
      {
        std::lock_guard g(m);
        for (const auto& t : j["args"]["tables"])
          if (histories.contains(t.get<std::string>())) h[t.get<std::string>()] = histories[t.get<std::string>()];
      }
      peer.send(json{{"id", "h"}, {"type", "lobby.histories"}, {"args", {{"histories", h}}}}.dump());
      break;
    }
  }
  size_t next;
  {
    std::lock_guard g(m);
    // Each connection keeps its own position in the list, starting at its end, so earlier pushes
    // are not replayed.
    next = pushed.size();
  }
  while (!peer.stopping() && close_epoch.load() == epoch) {
    {
      std::lock_guard g(m);
      while (program && next < pushed.size()) peer.send(pushed[next++]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

FixtureLobby& FixtureLobby::install(FixtureServer& fx) {
  // The setup runs once; later calls return the same lobby and ignore their argument, so the first
  // server must outlive its routes.
  static FixtureLobby* lobby = [&fx] {
    auto* l = new FixtureLobby();  // lives as long as the program's browser
    auto page = [&fx](const char* file) {
      return [&fx, file](const HttpRequest&) {
        auto body = core::read_file(std::filesystem::path(brisquel::build_paths::fixtures_dir) / "casino" / "lobby" / file);
        // Read on each request; an unreadable file gives an empty page with status 200.
        return HttpReply{200, "text/html; charset=utf-8", subst(body.value_or(""), fx)};
      };
    };
    fx.set_route(LOBBY_PATH, page("stake_lobby.html"));
    fx.set_route("/frontend/evo/r2/", page("evo_lobby.html"));
    fx.set_route("/frontend/evo/r2/tiles.html", page("evo_tiles.html"));
    fx.set_route("/lobby/press", [](const HttpRequest&) { return HttpReply{200, "text/plain", "ok"}; });
    fx.set_route("/lobby/mode.js", [l](const HttpRequest& r) {
      std::lock_guard g(l->mode_lock_);
      json m = l->mode_;
      // The casino page decides the frame's address; a one-time multiplay is
      // spent by the first casino page that asks.
      if (r.host.rfind(CASINO_HOST, 0) == 0 && l->mode_.value("multiplay_once", false)) {
        m["multiplay"] = true;
        l->mode_["multiplay_once"] = false;
      }
      return HttpReply{200, "application/javascript", "window.__mode = " + m.dump() + ";"};
    });
    fx.set_socket_handler([l](const HttpRequest& r, WsPeer& p) { l->socket_.serve(r, p); });
    return l;
  }();
  return *lobby;
}

// Replaces the whole mode, including an unspent multiplay_once. Pass an object, because the script
// route's value() lookup throws on other types.
void FixtureLobby::set_mode(json m) {
  std::lock_guard g(mode_lock_);
  mode_ = std::move(m);
}

json FixtureLobby::default_tiles() {
  return json::parse(R"([
    {"name": "Speed Baccarat 10", "limits": "€1 - 5,000", "road": [[0,0,"P"]]},
    {"name": "Speed Baccarat 2", "limits": "€2.5 - 1,000", "fav": true,
     "road": [[0,0,"B"],[0,1,"B"],[1,0,"P"]]},
    {"name": "Baccarat A", "limits": "1,000 - 50,000", "road": [[0,0,"P",true],[1,0,"B"],[2,0,"P"]]},
    {"name": "No Road", "noroad": true},
    {"name": "Baccarat B", "road": [[0,0,"B"],[0,1,"B"],[0,2,"B"],[0,3,"B"],[0,4,"B"],[0,5,"B"],[1,0,"P"]]}
  ])");
}

}  // namespace brisquel::testing
