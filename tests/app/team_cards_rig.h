#pragma once
// A window, its real backend signed in to the fake service, and a panel
// area of the panel's width holding a graph host and a cards host: the
// member cards and the team graph as the panel builds them, their verbs
// going the real way to the fake service.

#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/screens/team_cards.h"
#include "tab_rig.h"

namespace brisquel::testing {

struct TeamCardsRig {
  TabRig r;
  QWidget area;
  QWidget* graph = nullptr;
  QWidget* cards = nullptr;
  double now = 1000;
  std::unique_ptr<screens::TeamCardsHost> host;

  explicit TeamCardsRig(bool leader) {
    r.sign_in();
    r.fake.on("/api/team/assign", FakeResponse::json({{"ok", true}}));
    r.fake.on("/api/team/mcmd", FakeResponse::json({{"ok", true}}));
    r.fake.on("/api/team/kick", FakeResponse::json({{"ok", true}}));
    area.resize(500, 900);
    auto* col = kit::col_layout(&area);
    graph = new QWidget(&area);
    cards = new QWidget(&area);
    col->addWidget(graph);
    col->addWidget(cards);
    col->addStretch(1);
    area.show();
    service::Backend* b = r.backend.get();
    host = std::make_unique<screens::TeamCardsHost>(screens::TeamCardsHost{
        *r.w,
        [b](const std::string& verb, nlohmann::json body, screens::TeamCardsHost::Reply then) {
          b->team_call(verb, body, [then](const nlohmann::json& reply) { then(reply); });
        },
        leader,
        [] { return std::vector<std::pair<std::int64_t, std::string>>{{1, "Hopper"}}; },
        [this] { return now; }});
  }
  void fill(const nlohmann::json& tm) {
    screens::fill_team_cards(*host, graph, cards, tm);
    r.settle();
  }
  screens::TeamCards* set() const { return cards->findChild<screens::TeamCards*>("team_cards"); }
  screens::TeamGraph* tgraph() const { return graph->findChild<screens::TeamGraph*>("team_graph"); }
  screens::TeamCard* card(const char* id) const { return set()->card(id); }
  nlohmann::json last(const std::string& verb) const {
    auto reqs = r.fake.requests("/api/team/" + verb);
    return reqs.empty() ? nlohmann::json() : reqs.back().json;
  }
  std::size_t sent(const std::string& verb) const { return r.fake.count("/api/team/" + verb); }
};

}  // namespace brisquel::testing
