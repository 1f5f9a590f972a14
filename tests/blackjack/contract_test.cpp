// The table module contract: the dispatch's blackjack driver selector and
// its money switch, the drivers' log writer that never writes a session
// secret, and the common readings of a snapshot.

#include <gtest/gtest.h>

#include "blackjack/bj_contract.h"
#include "core/site_adapter.h"
#include "support/blackjack/fake_bj.h"

namespace brisquel::testing {

using nlohmann::json;
namespace bj = brisquel::blackjack;
namespace sa = brisquel::site_adapter;

// Both modules have the same type, so only comparing pointers tells which one the selector
// returned. The dispatch is shared state that outlives a test, hence the reset at both ends.
TEST(BjContract, TheDispatchHandsOutTheChosenProvidersDriverAndDisarmsBoth) {
  sa::reset();
  auto evo = std::make_shared<BjRoomModule>();
  auto pp = std::make_shared<BjRoomModule>();
  sa::set_bj_rooms(evo, pp);
  EXPECT_FALSE(evo->armed());  // false at load
  sa::set_site("stake", "pp_blackjack");
  EXPECT_EQ(sa::bj_room_mod(), pp);
  sa::set_site("stake", "evo_blackjack");
  EXPECT_EQ(sa::bj_room_mod(), evo);
  evo->set_armed(true);
  pp->set_armed(true);
  // Evolution is the selected provider here, so checking both modules shows that disarming reaches
  // the unselected one too.
  sa::disarm();
  EXPECT_FALSE(evo->armed());
  EXPECT_FALSE(pp->armed());
  // Armed again so that the sign-in below has something to clear; without this the last check
  // would pass on the earlier disarm alone.
  pp->set_armed(true);
  sa::set_site("stake", "pp_blackjack");  // a new sign-in disarms too
  EXPECT_FALSE(pp->armed());
  sa::reset();
}

// Masking replaces just the value: the name, its separator and the text after it stay readable.
// The value ends at the delimiter of its form, such as &, a semicolon, a closing quote or a space,
// and a line without a secret comes back unchanged.
TEST(BjContract, LogLinesNeverCarrySessionSecrets) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"open https://x/start?ssid=abc123&table=7", "open https://x/start?ssid=***&table=7"},
      {"cookie JSESSIONID=F00D; path=/", "cookie JSESSIONID=***; path=/"},
      {R"(reply {"token": "eyJhbGci", "ok": true})", R"(reply {"token": "***", "ok": true})"},
      {"params=a%3Db token:xyz", "params=*** token:***"},
      {"table 7 bet 1.0", "table 7 bet 1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bj::mask_secrets(c.text), c.want);
  }
}

TEST(BjContract, ARefusedMoneyClickWhileDisarmedPressesNothing) {
  auto clock = std::make_shared<core::FakeClock>();
  FakeBjCasino casino(clock, {});
  auto r = casino.R()->place_bet(1, std::nullopt, false, std::nullopt);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.placed, 0);
  EXPECT_NE(r.message.find("ARMED"), std::string::npos);
  EXPECT_EQ(casino.R()->decide("hit", 4).reason, "not_armed");
  // The fake also lists presses it refused, so an empty list means neither call got as far as the
  // table.
  EXPECT_TRUE(casino.presses().empty());
  EXPECT_DOUBLE_EQ(casino.balance(), 1000);
}

TEST(BjContract, CommonReadingsOfASnapshot) {
  auto clock = std::make_shared<core::FakeClock>();
  FakeBjCasino casino(clock, {});
  auto& R = *casino.R();
  // One seat id is a number and the other a string; both must come out as text in the seat and
  // slot names.
  const json seat = json::parse(R"({
    "kind": "seat", "phase": "PlayerDealing", "left": null, "dealer": ["9H"], "gid": "  G9 ",
    "seats": [
      {"id": 2, "occ": true, "mine": false, "h": [{"c": ["TS", "7D"], "sc": "17", "res": null}]},
      {"id": "5", "occ": true, "mine": true, "h": [{"c": ["8S", "3D"], "sc": "11", "res": null},
                                                   {"c": [], "sc": "", "res": null}]}
    ]})");
  EXPECT_EQ(R.phase(seat), "PlayerDealing");
  // A null time reads as no value, not as 0 seconds left.
  EXPECT_EQ(R.time_left(seat), std::nullopt);
  EXPECT_EQ(R.my_seat(seat), "5");
  auto hands = R.my_hands(seat);
  ASSERT_EQ(hands.size(), 1u);  // hands without cards are left out
  EXPECT_EQ(hands[0].cards, (std::vector<std::string>{"8S", "3D"}));
  auto slots = R.all_cards(seat);
  std::vector<std::string> names;
  for (const auto& s : slots) names.push_back(s.slot);
  // Unlike my_hands, this keeps the hand without cards: seat5.1 is the second entry of seat 5,
  // numbered from 0.
  EXPECT_EQ(names, (std::vector<std::string>{"dealer", "seat2.0", "seat5.0", "seat5.1"}));

  // This kind has no seats list: hands come from h1 and h2, the empty h2 is dropped, and the
  // result is read from the top-level res.
  const json inf = json::parse(R"({"kind": "inf", "h1": ["SA", "H7"], "s1": "8/18", "h2": [], "res": "WIN"})");
  hands = R.my_hands(inf);
  ASSERT_EQ(hands.size(), 1u);
  EXPECT_EQ(hands[0].result, "WIN");
  EXPECT_EQ(R.phase(json::object()), "Unknown");
  const json empty = json::object();
  EXPECT_FALSE(R.in_room(&empty));
  // A table id the lobby does not know reads as a minimum of 0.
  EXPECT_EQ(casino.L()->min_of("nowhere"), 0.0);
}

}  // namespace brisquel::testing

#include "blackjack/bj_events.h"
#include "i18n/codes.h"
#include "i18n/i18n.h"

namespace brisquel::testing {

TEST(BjContract, EveryEventCodeHasAMessageInTheBaseLanguages) {
  // The exact count makes adding or removing a code a deliberate change here as well.
  EXPECT_EQ(blackjack::bj_event_codes().size(), 61u);
  for (const char* lang : {"ko", "en"}) {
    i18n::I18n tr(lang);
    for (const auto& c : blackjack::bj_event_codes()) {
      SCOPED_TRACE(std::string(lang) + " " + std::string(c.code));
      // The values are empty, so a code's message must be found without any.
      EXPECT_TRUE(i18n::bj_event_key(tr, c.code, json::object()).has_value());
    }
  }
}

}  // namespace brisquel::testing
