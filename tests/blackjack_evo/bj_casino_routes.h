#pragma once
// The fixture casino's blackjack side: the launch request of the signed-in
// casino page answers the fixture lobby's address (with the table options
// the test chose), and the lobby's own socket lists the infinite table and
// one seven-seat table.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "blackjack/bj_room.h"
#include "support/browser/test_browser.h"

namespace brisquel::testing {

inline nlohmann::json default_bj_seat_tables() {
  return nlohmann::json::array(
      {{{"id", "p6l46zxyplnwik25"}, {"title", "Stake Exclusive Blackjack 8"}, {"occupied", {1}}}});
}

// On `site`. `launch_query`: the fixture table options of the next launch
// address. `seat_tables`: the seven-seat tables the lobby lists, each {id,
// title, occupied}.
inline void install_bj_casino(FixtureServer& site, std::function<std::string()> launch_query,
                              nlohmann::json seat_tables = default_bj_seat_tables()) {
  using nlohmann::json;
  using blackjack::LOBBY_SLUG;
  site.set_route("/_api/v1/graphql", [&site, launch_query](const HttpRequest& rq) {
    HttpReply r;
    json body = json::parse(rq.body, nullptr, false);
    const bool good = body.is_object() && body["variables"]["slug"] == LOBBY_SLUG &&
                      rq.headers.count("x-access-token") && rq.headers.at("x-access-token") == "fixture-token";
    if (!good) {
      r.body = R"({"errors":[{"message":"bad request"}]})";
      return r;
    }
    const std::string q = launch_query();
    std::string url = site.evo_origin() + "/bj/frontend/index.html?" + q + "#category=blackjack";
    // "address=<a>&…": the page answers <a> itself, whatever it is.
    if (q.rfind("address=", 0) == 0) url = q.substr(8, q.find('&') - 8);
    json cfg = {{"url", url}};
    r.body = json{{"data", {{"startThirdPartySession", {{"config", cfg.dump()}, {"fair", nullptr}}}}}}.dump();
    return r;
  });
  site.set_socket_handler([seat_tables](const HttpRequest&, WsPeer& peer) {
    auto cfg = [](const std::string& title, const char* app, double min) {
      return json{{"title", title}, {"frontendApp", app}, {"gt", "blackjack"}, {"bl", {{"min", min}}}};
    };
    json configs = {{"mrfykemt5slanyi5", cfg("Infinite Blackjack", "scalableblackjack", 1)}};
    json infos = json::object(), seats = json::object();
    for (const auto& t : seat_tables) {
      const std::string id = t["id"];
      configs[id] = cfg(t["title"].get<std::string>(), "blackjack.v3", 1);
      infos[id] = {{"tableStatus", "Open"}};
      seats[id] = {{"occupied", t["occupied"]}};
    }
    peer.send(json{{"type", "lobby.configs"}, {"args", {{"configs", configs}}}}.dump());
    peer.send(json{{"type", "lobby.infos"}, {"args", {{"infos", infos}}}}.dump());
    peer.send(json{{"type", "lobby.seats"}, {"args", {{"seats", seats}}}}.dump());
    while (!peer.stopping() && peer.read()) {
    }
  });
}

// On the test program's shared browser.
inline void install_bj_casino(std::function<std::string()> launch_query,
                              nlohmann::json seat_tables = default_bj_seat_tables()) {
  install_bj_casino(TestBrowser::get().fixtures(), std::move(launch_query), std::move(seat_tables));
}

}  // namespace brisquel::testing
