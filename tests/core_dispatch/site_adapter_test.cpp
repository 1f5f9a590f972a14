#include "core/site_adapter.h"

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/fileio.h"
#include "core/text.h"
#include "support/temp_dir.h"

namespace brisquel {
namespace {

using json = nlohmann::json;
namespace sa = site_adapter;

// A provider side that records every call it receives as "<who>:<name>".
struct Calls {
  std::vector<std::string> list;
  // Shared by all fakes built on the same `Calls`, so its content alone does not tell which fake
  // was asked; the entry in `list` does.
  std::vector<std::string> exclude;
};

// Overrides hardly any operation: the default ones in the base class report their own name through
// `missing`, and that hook is what fills the list.
class FakeLobby : public LobbySide {
 public:
  FakeLobby(std::string who, std::shared_ptr<Calls> calls) : who_(std::move(who)), calls_(std::move(calls)) {}
  void set_exclude_rooms(const std::vector<std::string>& names) override {
    // This override replaces the reporting default, so it has to record the call itself.
    missing("EXCLUDE_ROOMS");
    calls_->exclude = names;
  }
  std::vector<std::string> exclude_rooms() override { return calls_->exclude; }

 protected:
  void missing(const char* name) override { calls_->list.push_back(who_ + ":" + name); }

 private:
  std::string who_;
  std::shared_ptr<Calls> calls_;
};

class FakeRoom : public RoomSide {
 public:
  FakeRoom(std::string who, std::shared_ptr<Calls> calls) : who_(std::move(who)), calls_(std::move(calls)) {}

 protected:
  void missing(const char* name) override { calls_->list.push_back(who_ + ":" + name); }

 private:
  std::string who_;
  std::shared_ptr<Calls> calls_;
};

// A DB or Pragmatic adapter whose sides record calls.
class FakeAdapter : public ProviderAdapter {
 public:
  FakeAdapter(const std::string& provider, std::shared_ptr<Calls> calls) : ProviderAdapter(provider) {
    lobby_ = std::make_shared<FakeLobby>(provider, calls);
    room_ = std::make_shared<FakeRoom>(provider, calls);
  }
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must run before `set_evolution`: a reset afterwards would take the wiring away again and
    // calls would throw, as `DispatchUnwired` shows.
    sa::reset();
    sa::set_evolution(std::make_shared<FakeLobby>("evo", calls), std::make_shared<FakeRoom>("evo", calls));
  }
  void TearDown() override { sa::reset(); }

  // Not part of `SetUp`, because several tests need the real adapters with their flags, rules and
  // log lines. The fakes record to the same `calls` object as the Evolution pair.
  void fake_providers() {
    sa::set_db_adapter(std::make_shared<FakeAdapter>("db", calls));
    sa::set_pp_adapter(std::make_shared<FakeAdapter>("pragmatic", calls));
  }

  // Gives an empty string when nothing was recorded, so a comparison fails normally instead of
  // calling `back()` on an empty vector.
  std::string last() const { return calls->list.empty() ? "" : calls->list.back(); }

  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  testing::ScopedBase base;
};

TEST_F(Dispatch, BeforeSignInEverythingGoesToEvolution) {
  fake_providers();
  EXPECT_EQ(sa::provider(), "evolution");
  EXPECT_EQ(sa::site(), (std::pair<std::string, std::string>{"stake", "evo_baccarat"}));
  EXPECT_FALSE(sa::is_bj());
  sa::CH()->feed_alive();
  sa::CH()->board_show({});
  sa::RC()->place_bet("Player", 10);
  sa::RC()->state();
  // Comparing the complete list checks the target, the order and that no call was recorded twice.
  EXPECT_EQ(calls->list, (std::vector<std::string>{"evo:feed_alive", "evo:board_show", "evo:place_bet", "evo:state"}));
}

TEST_F(Dispatch, SetSiteNormalisesAndRoutes) {
  fake_providers();
  // The wanted pair can differ from the input: "ayx" with "evo_baccarat" becomes "db_baccarat",
  // and the unknown site "nowhere" falls back to "stake" with "evo_baccarat".
  struct Case {
    std::string site, game, provider, want_site, want_game;
    bool bj;
  } cases[] = {
      {"ayx", "evo_baccarat", "db", "ayx", "db_baccarat", false},
      {"nowhere", "x", "evolution", "stake", "evo_baccarat", false},
      {"stake", "pp_baccarat", "pragmatic", "stake", "pp_baccarat", false},
      {"stake", "evo_blackjack", "evolution", "stake", "evo_blackjack", true},
      {"kaiyun", "db_baccarat", "db", "kaiyun", "db_baccarat", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(sa::set_site(k.site, k.game), k.provider) << k.site;
    EXPECT_EQ(sa::provider(), k.provider);
    EXPECT_EQ(sa::site(), (std::pair{k.want_site, k.want_game}));
    EXPECT_EQ(sa::is_bj(), k.bj);
    EXPECT_EQ(sa::is_db(), k.provider == "db");
    EXPECT_EQ(sa::is_pp(), k.provider == "pragmatic");
    // Emptied for each row so that the comparison below sees just this row's two calls.
    calls->list.clear();
    sa::CH()->lobby_ready();
    sa::RC()->in_room();
    // The provider is called "evolution" but its fakes sign as "evo"; the other two names match.
    const std::string who = k.provider == "evolution" ? "evo" : k.provider;
    EXPECT_EQ(calls->list, (std::vector<std::string>{who + ":lobby_ready", who + ":in_room"})) << k.site;
  }
  // The first row configured this adapter as "ayx"; the last row must have replaced that pair, and
  // the rows in between went to other providers.
  EXPECT_EQ(sa::db_adapter()->configured(), (std::pair<std::string, std::string>{"kaiyun", "db_baccarat"}));
}

TEST_F(Dispatch, ProviderChangeReroutesTheNextCall) {
  fake_providers();
  // Taken while Evolution is still the provider. `CH()` is looked up again for every call below,
  // which is why it follows `set_site` and this pointer does not.
  auto held = sa::lobby();
  sa::CH()->evo_failed();
  EXPECT_EQ(last(), "evo:evo_failed");
  sa::set_site("ayx", "db_baccarat");
  sa::CH()->evo_failed();
  EXPECT_EQ(last(), "db:evo_failed");
  // A side looked up earlier keeps the provider of that moment.
  held->evo_failed();
  EXPECT_EQ(last(), "evo:evo_failed");
  sa::set_site("stake", "pp_baccarat");
  sa::RC()->leave();
  EXPECT_EQ(last(), "pragmatic:leave");
}

TEST_F(Dispatch, BlackjackOfPragmatic) {
  // Both flags are raised by hand first, so the two checks at the end prove that `set_site` lowers
  // them and not that they were never up.
  sa::db_adapter()->set_armed(true);
  sa::bj_module("evolution")->set_armed(true);
  EXPECT_EQ(sa::set_site("stake", "pp_blackjack"), "pragmatic");
  EXPECT_TRUE(sa::is_bj());
  EXPECT_EQ(sa::bj_adapter_mod(), sa::bj_module("pragmatic"));
  const std::pair<std::string, std::string> pair{"stake", "pp_blackjack"};
  EXPECT_EQ(sa::bj_module("pragmatic")->configured(), pair);
  EXPECT_EQ(sa::pp_adapter()->configured(), pair);
  EXPECT_FALSE(sa::db_adapter()->armed());
  EXPECT_FALSE(sa::bj_module("evolution")->armed());
}

TEST_F(Dispatch, ConfigureRunArmsExactlyTheChosenModule) {
  struct Case {
    std::string site, game;
    json settings;
    // At most one of the four flags is expected per row. Plain Evolution baccarat arms none, and a
    // blackjack game arms its blackjack module but not the provider's baccarat adapter.
    bool db, pp, bj_evo, bj_pp;
    std::vector<std::string> rules;
  } cases[] = {
      {"stake", "evo_baccarat", json::object(), false, false, false, false, {"standard"}},
      {"ayx", "db_baccarat", json::object(), true, false, false, false, {"standard"}},
      {"ayx", "db_baccarat", {{"db_rules", {"lightning", "bogus", 3, "no_commission"}}}, true, false, false, false,
       {"lightning", "no_commission"}},
      {"ayx", "db_baccarat", {{"db_rules", json::array()}}, true, false, false, false, {}},
      {"stake", "pp_baccarat", {{"db_rules", {"lightning"}}}, false, true, false, false, {"standard"}},
      {"stake", "evo_blackjack", json::object(), false, false, true, false, {"standard"}},
      {"stake", "pp_blackjack", json::object(), false, false, false, true, {"standard"}},
  };
  for (const auto& k : cases) {
    // Without this a row would start with the flags and rules that the previous row left in the
    // adapters.
    sa::reset();
    sa::set_site(k.site, k.game);
    sa::configure_run(config::Settings(k.settings));
    EXPECT_EQ(sa::db_adapter()->armed(), k.db) << k.game;
    EXPECT_EQ(sa::pp_adapter()->armed(), k.pp) << k.game;
    EXPECT_EQ(sa::bj_module("evolution")->armed(), k.bj_evo) << k.game;
    EXPECT_EQ(sa::bj_module("pragmatic")->armed(), k.bj_pp) << k.game;
    EXPECT_EQ(sa::db_adapter()->rules(), k.rules) << k.settings.dump();
  }
  // All four are armed together, a state none of the rows above produces, so `disarm` has to clear
  // each module and not just that of the current provider.
  for (auto& m : {sa::bj_module("evolution"), sa::bj_module("pragmatic")}) m->set_armed(true);
  sa::db_adapter()->set_armed(true);
  sa::pp_adapter()->set_armed(true);
  sa::disarm();
  EXPECT_FALSE(sa::db_adapter()->armed());
  EXPECT_FALSE(sa::pp_adapter()->armed());
  EXPECT_FALSE(sa::bj_module("evolution")->armed());
  EXPECT_FALSE(sa::bj_module("pragmatic")->armed());
}

TEST_F(Dispatch, SignInClearsTheFlagsOfOtherProviders) {
  sa::set_site("ayx", "db_baccarat");
  sa::configure_run(config::Settings::object());
  ASSERT_TRUE(sa::db_adapter()->armed());
  // Choosing the same pair again must not disarm a run in progress; only the move to another
  // provider below does.
  sa::set_site("ayx", "db_baccarat");
  EXPECT_TRUE(sa::db_adapter()->armed()) << "the chosen provider keeps its flag until Stop";
  sa::set_site("stake", "pp_baccarat");
  EXPECT_FALSE(sa::db_adapter()->armed());
}

// The log lines without their time stamp, or an empty list when the file can't be read. In "12-31
// 23:59:59 [DB] x" the search starts at index 6, past the space at 5, finds the one at 14 and
// keeps the text from 15. With no space found, `npos + 1` wraps to 0 and the line is kept whole.
std::vector<std::string> chips_lines() {
  auto text = core::read_file(config::data_path("chips.log"));
  std::vector<std::string> out;
  if (!text) return out;
  for (auto& line : core::split(*text, '\n'))
    if (!line.empty()) out.push_back(line.substr(line.find(' ', 6) + 1));  // drop "MM-DD HH:MM:SS "
  return out;
}

TEST_F(Dispatch, MissingOperationsDoNothingAndLogOnce) {
  sa::set_site("ayx", "db_baccarat");
  EXPECT_FALSE(sa::CH()->feed_alive());
  EXPECT_FALSE(sa::CH()->feed_alive());
  EXPECT_TRUE(sa::CH()->feed_tables().empty());
  // A missing operation still returns a usable value: a failed result with nothing placed, so
  // callers need no special case.
  PlaceBetResult r = sa::RC()->place_bet("Banker", 100);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.placed, 0);
  sa::RC()->place_bet("Banker", 100);
  // The overlay operations exist on DB and do nothing, without a line.
  EXPECT_FALSE(sa::CH()->show_overlay());
  EXPECT_FALSE(sa::CH()->hide_overlay());
  // Pass-through names reach the browser itself and are not logged.
  sa::CH()->is_running();
  sa::CH()->game_cur_codes();
  EXPECT_EQ(calls->list, (std::vector<std::string>{"evo:is_running", "evo:GAME_CUR_CODES"}));

  sa::set_site("stake", "pp_baccarat");
  sa::CH()->feed_alive();
  sa::CH()->set_wanted_game_currency("KRW");
  EXPECT_EQ(last(), "evo:set_wanted_game_currency");

  EXPECT_EQ(chips_lines(), (std::vector<std::string>{
                               "[DB] DB 에 없는 호출(무시): chrome.feed_alive",
                               "[DB] DB 에 없는 호출(무시): chrome.feed_tables",
                               "[DB] DB 에 없는 호출(무시): room.place_bet",
                               "[PP] PP 에 없는 호출(무시): chrome.feed_alive",
                           }));
  // `chips_lines` cuts the stamp off, so its format is checked on the raw text. The asserts stop
  // the test before the fixed positions below could be read out of range.
  auto raw = core::read_file(config::data_path("chips.log"));
  ASSERT_TRUE(raw);
  // "MM-DD HH:MM:SS " before the tag.
  ASSERT_GT(raw->size(), 15u);
  EXPECT_EQ((*raw)[2], '-');
  EXPECT_EQ((*raw)[5], ' ');
  EXPECT_EQ((*raw)[8], ':');
  EXPECT_EQ((*raw)[14], ' ');
}

// A stand-in that has only what it needs: every other call does nothing and
// writes one line the first time, for the lobby and the room side alike.
TEST_F(Dispatch, AStandInNeedsOnlyWhatItHas) {
  // Leaves `missing` alone, unlike the fakes above, so the base class version runs and writes the
  // line tagged "[SIDE]".
  struct FeedOnly : LobbySide {
    bool feed_alive() override { return true; }
  };
  struct RoomOnly : RoomSide {
    bool in_room() override { return true; }
  };
  sa::set_evolution(std::make_shared<FeedOnly>(), std::make_shared<RoomOnly>());
  EXPECT_TRUE(sa::CH()->feed_alive());
  EXPECT_TRUE(sa::RC()->in_room());
  // The second round is what proves that a repeated call returns the same default but adds no
  // line.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(sa::CH()->board_open());
    EXPECT_EQ(sa::RC()->phase(), "unknown");
  }
  EXPECT_EQ(chips_lines(), (std::vector<std::string>{
                               "[SIDE] 없는 호출(무시): chrome.board_open",
                               "[SIDE] 없는 호출(무시): room.phase",
                           }));
}

TEST_F(Dispatch, ExcludeRoomsAlwaysReachesEvolution) {
  fake_providers();
  sa::set_site("ayx", "db_baccarat");
  sa::CH()->set_exclude_rooms({"Speed Baccarat A"});
  EXPECT_EQ(calls->exclude, (std::vector<std::string>{"Speed Baccarat A"}));
  // The list is shared between the fakes, so this entry is the actual proof that Evolution got the
  // call although DB is chosen.
  EXPECT_EQ(last(), "evo:EXCLUDE_ROOMS");
  EXPECT_EQ(sa::CH()->exclude_rooms(), calls->exclude);
}

TEST_F(Dispatch, PerProviderAnswers) {
  EXPECT_DOUBLE_EQ(sa::banker_rate(true, 0.95), 0.95);
  EXPECT_EQ(sa::max_idle(5), 5);
  EXPECT_FALSE(sa::kick_is_normal());

  sa::set_site("ayx", "db_baccarat");
  EXPECT_EQ(sa::max_idle(5), 3);
  EXPECT_TRUE(sa::kick_is_normal());
  EXPECT_DOUBLE_EQ(sa::banker_rate(false, 0.95), 0.95) << "no bet yet";
  // A noted rate wins over the fallback given by the caller, here 0.9 over 0.95.
  sa::db_adapter()->note_bet_table(json(0.9), false);
  EXPECT_DOUBLE_EQ(sa::banker_rate(false, 0.95), 0.9);
  // A value that is no number also discards the 0.9 noted before, so the caller's fallback counts
  // again.
  sa::db_adapter()->note_bet_table(json("x"), false);
  EXPECT_DOUBLE_EQ(sa::banker_rate(false, 0.95), 0.95);
  // With the second argument true the noted 0.95 is not what comes back: the answer is 0.5 or 1.0,
  // depending on the first argument of `banker_rate`.
  sa::db_adapter()->note_bet_table(json(0.95), true);
  EXPECT_DOUBLE_EQ(sa::banker_rate(true, 0.95), 0.5);
  EXPECT_DOUBLE_EQ(sa::banker_rate(false, 0.95), 1.0);

  sa::set_site("stake", "pp_baccarat");
  EXPECT_EQ(sa::max_idle(5), 5);
  EXPECT_TRUE(sa::kick_is_normal());
  sa::pp_adapter()->note_bet_table(json(0.95), true);  // no-commission means nothing on Pragmatic
  // The fallback differs from the noted rate on purpose, so that 0.95 can only come from the note.
  EXPECT_DOUBLE_EQ(sa::banker_rate(true, 0.9), 0.95);
}

TEST_F(Dispatch, Reporter) {
  EXPECT_FALSE(sa::reporter());
  sa::set_reporter([](const std::string& site, const std::string&, bool, const json&) {
    return json{{"ok", true}, {"status", site}};
  });
  ASSERT_TRUE(sa::reporter());
  EXPECT_EQ(sa::reporter()("ayx", "https://a.example", true, json::object())["status"], "ayx");
}

// Has no fixture and therefore no wired Evolution sides. An unwired call throws, whereas an
// operation a provider lacks is merely logged.
TEST(DispatchUnwired, EvolutionCallsFailLoudly) {
  sa::reset();
  EXPECT_THROW(sa::CH()->feed_alive(), std::runtime_error);
  EXPECT_THROW(sa::RC()->state(), std::runtime_error);
}

// Null and a bare string are not lists and give the default, but an empty array is a valid choice
// of no rules. Unknown names and repeats go, and the rest keep their given order.
TEST(DbRules, Normalised) {
  EXPECT_EQ(normalize_db_rules(json()), (std::vector<std::string>{"standard"}));
  EXPECT_EQ(normalize_db_rules(json("lightning")), (std::vector<std::string>{"standard"}));
  EXPECT_EQ(normalize_db_rules(json::array()), (std::vector<std::string>{}));
  EXPECT_EQ(normalize_db_rules(json({"no_commission", "x", "no_commission", "standard"})),
            (std::vector<std::string>{"no_commission", "standard"}));
}

// Rows are copied on every scan: the copies share their provider fields,
// and a change to one copy never shows in another.
TEST(Records, RowCopiesShareFieldsUntilOneChanges) {
  LobbyRow a;
  a.extra = json{{"id", 7}, {"bead", json::array({"P", "B"})}};
  LobbyRow b = a;
  // Equal addresses show that copying the row did not copy the JSON; `edit()` below is the point
  // where the two part.
  EXPECT_EQ(&*a.extra, &*b.extra);
  b.extra.edit()["id"] = 8;
  EXPECT_EQ(a.extra["id"], 7);
  EXPECT_EQ(b.extra["id"], 8);
  EXPECT_EQ(b.extra["bead"], json({"P", "B"}));
  // reading a missing field adds nothing
  EXPECT_TRUE(a.extra["none"].is_null());
  // On a plain non-const nlohmann object the read above would have inserted a null field.
  EXPECT_FALSE(a.extra.contains("none"));
  EXPECT_EQ(a.extra.value("none", 3), 3);
  // a new row starts empty, and filling it leaves other new rows empty
  LobbyRow c, d;
  // Were new rows to share one empty object, writing into it in place would show up in `d`.
  c.extra.edit()["x"] = 1;
  EXPECT_EQ(*d.extra, json::object());
}

TEST(Records, RoundTrip) {
  LobbyRow row;
  row.name = "Baccarat A";
  row.seq = "PBT";
  row.min_bet = 1;
  row.since = 2.5;
  // "name" clashes with a real field on purpose: the row's own name wins in the JSON, and the
  // clashing entry is gone from `extra` after the way back.
  row.extra = json{{"provider", "db"}, {"id", 7}, {"name", "shadowed"}};
  json j = row;
  EXPECT_EQ(j["seq"], json({"P", "B", "T"}));
  EXPECT_EQ(j["name"], "Baccarat A");
  // Unset fields take two forms: `age` is present as null, while `max_bet` is left out altogether.
  EXPECT_TRUE(j["age"].is_null());
  EXPECT_FALSE(j.contains("max_bet"));
  LobbyRow back = j.get<LobbyRow>();
  EXPECT_EQ(back.seq, "PBT");
  EXPECT_EQ(back.since, 2.5);
  EXPECT_EQ(*back.extra, json({{"provider", "db"}, {"id", 7}}));

  RoomState st;
  st.bead = "PPB";
  st.balance = 1200.5;
  st.chips = {{"1K", 10, 20}};
  st.spots["Player"] = {5, 6};
  st.banker_six = {2};
  st.extra = {{"db_phase", "betting"}};
  RoomState st2 = json(st).get<RoomState>();
  EXPECT_EQ(st2.bead, "PPB");
  EXPECT_EQ(st2.balance, 1200.5);
  ASSERT_EQ(st2.chips.size(), 1u);
  EXPECT_EQ(st2.chips[0].label, "1K");
  EXPECT_EQ(st2.spots["Player"].y, 6);
  EXPECT_EQ(st2.banker_six, std::vector<int>{2});
  EXPECT_EQ(st2.extra["db_phase"], "betting");
  EXPECT_FALSE(st2.total_bet);

  // Cells that are not a known letter, be it "x" or the number 4, are skipped and the others close
  // up to "PT".
  json bead_with_junk = {{"bead", {"P", "x", "T", 4}}};
  EXPECT_EQ(bead_with_junk.get<RoomState>().bead, "PT");

  BoardReply b = BoardReply::parse("fav\tBaccarat A");
  EXPECT_EQ(b.view, "fav");
  EXPECT_EQ(b.pick, "Baccarat A");
  // An empty reply means nothing was drawn, while a lone tab is a reply with both parts empty and
  // its view falls back to "all".
  EXPECT_FALSE(BoardReply::parse("").drawn);
  EXPECT_EQ(BoardReply::parse("\t").view, "all");
  EXPECT_EQ(json(b).get<BoardReply>().text(), "fav\tBaccarat A");

  PlaceBetResult p{true, 30, "", {"leftover", {{"amount", 5}}}};
  const auto placed_back = json(p).get<PlaceBetResult>();
  EXPECT_EQ(placed_back.placed, 30);
  EXPECT_EQ(placed_back.rc.code, "leftover");
  EXPECT_EQ(placed_back.rc.vals, json({{"amount", 5}}));
}

}  // namespace
}  // namespace brisquel
