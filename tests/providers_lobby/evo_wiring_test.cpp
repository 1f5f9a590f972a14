/*
 * Checks that once the Evolution modules are installed, choosing a site and provider yields their
 * lobby and room objects, and that room exclusions set under another provider reach Evolution's
 * own list.
 */
#include "providers/evo_wiring.h"

#include <gtest/gtest.h>

#include "providers/evo_lobby_side.h"
#include "providers/evo_room_side.h"
#include "providers/evo_table_choice.h"
#include "core/site_adapter.h"

using namespace brisquel;

TEST(EvolutionWiring, DispatchReachesTheEvolutionModules) {
  site_adapter::reset();
  chrome::install_evolution();
  site_adapter::set_site("stake", "evo_baccarat");
  EXPECT_NE(dynamic_cast<chrome::EvoLobby*>(site_adapter::lobby().get()), nullptr);
  EXPECT_NE(dynamic_cast<chrome::EvoRoom*>(site_adapter::room().get()), nullptr);

  // The operator's exclusions, written through the dispatch of any provider,
  // reach the one list that Evolution's table choice reads.
  site_adapter::set_site("ayx", "db_baccarat");
  // Stored trimmed and in lower case: " Speed Baccarat A " is read back as "speed baccarat a".
  site_adapter::CH()->set_exclude_rooms({" Speed Baccarat A "});
  EXPECT_EQ(chrome::exclude_rooms(), (std::vector<std::string>{"speed baccarat a"}));
  site_adapter::set_site("stake", "evo_baccarat");
  EXPECT_EQ(site_adapter::CH()->exclude_rooms(), chrome::exclude_rooms());
  // The list outlives this test's locals, so it is emptied by hand.
  chrome::set_exclude_rooms({});
  site_adapter::reset();
}
