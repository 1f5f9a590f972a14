// The blackjack settings block: repair on read, the one-time moves of older
// blocks, the engine configuration per provider and the capital auto-read.

#include <gtest/gtest.h>

#include <stdexcept>

#include "blackjack/bj_room.h"
#include "blackjack/bj_settings.h"
#include "core/config.h"
#include "core/settings_store.h"
#include "support/temp_dir.h"

namespace brisquel::testing {

namespace bj = brisquel::blackjack;
using config::Settings;
using nlohmann::json;

namespace {

// A store over a settings file holding `doc`.
struct StoreRig {
  ScopedBase base;
  core::SettingsStore store;
  explicit StoreRig(const Settings& doc) {
    config::data_path("settings.json");  // makes the data folder
    config::save_settings(doc);
  }
  Settings on_disk() { return config::load_settings(); }
};

}  // namespace

TEST(BjSettings, EveryReadRepairsTheBlockAndNeverSharesALadder) {
  struct Case {
    const char* name;
    const char* doc;
    json base;  // the block's base afterwards
  } cases[] = {
      {"no block", R"({"lang":"ko"})", 1},
      {"a number", R"({"bj":5})", 1},
      {"a list", R"({"bj":[1,2]})", 1},
      {"a partial block", R"({"bj":{"base":5,"sizing":"ladder"}})", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings doc = Settings::parse(c.doc);
    Settings& block = bj::_bj_cfg(doc);
    EXPECT_EQ(block["base"], c.base);
    // Every default key, in the defaults' order after the block's own keys.
    for (const auto& [k, v] : bj::BJ_DEFAULTS().items()) EXPECT_TRUE(block.contains(k)) << k;
    EXPECT_FALSE(block.contains("cnt_on"));
    // The block is live: an edit lands in the document.
    block["ladder"].push_back(16);
    EXPECT_EQ(doc["bj"]["ladder"].size(), 5u);
    EXPECT_EQ(bj::BJ_DEFAULTS()["ladder"], Settings::parse("[1,2,4,8]"));
    Settings other = Settings::object();
    EXPECT_EQ(bj::_bj_cfg(other)["ladder"].size(), 4u);
  }
  // The defaults' order is the table's.
  std::vector<std::string> keys;
  for (const auto& [k, v] : bj::BJ_DEFAULTS().items()) keys.push_back(k);
  ASSERT_EQ(keys.size(), 25u);
  EXPECT_EQ(keys.front(), "table_kind");
  EXPECT_EQ(keys[8], "tp_amt");
  EXPECT_EQ(keys.back(), "watch_manual");
}

TEST(BjSettings, TheStoreSavesARepairAndEveryEdit) {
  StoreRig rig(Settings::parse(R"({"bj":7,"lang":"en"})"));
  Settings block = bj::bj_block(rig.store);
  EXPECT_EQ(block["sizing"], "flat");
  EXPECT_EQ(rig.on_disk()["bj"]["table_kind"], "inf");
  bj::bj_edit(rig.store, [](Settings& b) { b["base"] = 2.5; });
  EXPECT_EQ(rig.on_disk()["bj"]["base"], 2.5);
  EXPECT_EQ(rig.on_disk()["lang"], "en");
}

TEST(BjSettings, OlderBlocksMoveOnce) {
  struct Case {
    const char* name;
    const char* doc;
    const char* want;  // keys of the saved document that must hold these values
  } cases[] = {
      {"count sizing", R"({"bj":{"sizing":"count","fund_migrated":true}})",
       R"({"bj":{"sizing":"flat","cnt_on":true}})"},
      {"take-profit moves while the shared one is off", R"({"tp_on":false,"bj":{"tp_amt":50}})",
       R"({"tp_on":true,"tp_amount":50.0,"bj":{"tp_amt":0,"sl_amt":0,"fund_migrated":true}})"},
      // A percentage the user once chose for the row would recompute the moved amount.
      {"the moved amount leads over an earlier percentage",
       R"({"tp_on":false,"tp_pct":5,"tp_by_pct":true,"bj":{"tp_amt":50}})",
       R"({"tp_on":true,"tp_amount":50.0,"tp_by_pct":false,"bj":{"tp_amt":0,"fund_migrated":true}})"},
      {"a shared take-profit already on is kept", R"({"tp_on":true,"tp_amount":30,"bj":{"tp_amt":50}})",
       R"({"tp_on":true,"tp_amount":30,"bj":{"tp_amt":0,"fund_migrated":true}})"},
      // An unreadable take-profit leaves only itself behind.
      {"unreadable take-profit, readable stop-loss",
       R"({"bj":{"tp_amt":"fifty","sl_amt":"20","bust_stop":true}})",
       R"({"sl_on":true,"sl_amount":20.0,"bust_stop":true,"bj":{"tp_amt":0,"sl_amt":0,"fund_migrated":true}})"},
      {"a migrated block moves nothing", R"({"bj":{"tp_amt":50,"fund_migrated":true}})",
       R"({"bj":{"tp_amt":50}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRig rig(Settings::parse(c.doc));
    bj::_bj_migrate_fund(rig.store);
    Settings saved = rig.on_disk();
    Settings want = Settings::parse(c.want);
    for (const auto& [k, v] : want.items()) {
      if (k != "bj") {
        EXPECT_EQ(saved[k], v) << k;
        continue;
      }
      for (const auto& [bk, bv] : v.items()) EXPECT_EQ(saved["bj"][bk], bv) << "bj." << bk;
    }
    if (std::string(c.name) == "a migrated block moves nothing") {
      EXPECT_FALSE(saved.contains("tp_on"));
    }
    if (std::string(c.name).starts_with("unreadable")) {
      EXPECT_FALSE(saved.contains("tp_on"));
    }
    // A second call finds nothing to do.
    EXPECT_FALSE(bj::_bj_migrate_fund(rig.store));
  }
}

TEST(BjSettings, TheEngineConfigurationNamesTheProvidersTable) {
  struct Case {
    const char* name;
    bool pp;
    const char* block;
    const char* kind;
    const char* id;
  } cases[] = {
      {"Pragmatic ONE table", true,
       R"({"table_kind":"inf","pp_one_table_id":"2101","pp_table_id":"2200","watch_on":true,"bet_behind":true})",
       "inf", "2101"},
      {"Pragmatic seat table without an id", true, R"({"table_kind":"seat","pp_one_table_id":"2101"})", "seat", ""},
      {"Pragmatic other kind with a numeric id", true, R"({"table_kind":"7seat","pp_table_id":2200})", "seat",
       "2200"},
      {"Evolution seat table without an id", false, R"({"table_kind":"seat"})", "seat", "ptap6zenp6tekovf"},
      // An older block's single id is the Infinite table's: a seated run never takes it.
      {"Evolution seat table with an older infinite id", false,
       R"({"table_kind":"seat","table_id":"mrfykemt5slanyi5"})", "seat", "ptap6zenp6tekovf"},
      {"Evolution seat table chosen", false, R"({"table_kind":"seat","seat_table_id":"p6l46zxyplnwik25"})", "seat",
       "p6l46zxyplnwik25"},
      {"Evolution infinite without an id", false, R"({})", "inf", bj::INFINITE_TABLE},
      {"Evolution unknown kind", false, R"({"table_kind":"big"})", "big", bj::INFINITE_TABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings doc = Settings::object();
    doc["bj"] = Settings::parse(c.block);
    json cfg = bj::_bj_engine_cfg(doc, c.pp, [](const Settings&) { return json::object(); });
    EXPECT_EQ(cfg["table_kind"], c.kind);
    EXPECT_EQ(cfg["table_id"], c.id);
    EXPECT_FALSE(cfg.contains("provider"));
    if (c.pp) {
      EXPECT_EQ(cfg["watch_on"], false);
      EXPECT_EQ(cfg["bet_behind"], false);
    }
    EXPECT_EQ(cfg["ramp"], json::parse("[[1,1],[2,2],[3,4],[4,6]]"));
  }
}

// Each kind keeps its own table: a switch of kind takes the chosen table of
// that kind, never the other kind's. An older block's single id becomes the
// choice of the kind it belongs to (a built-in table's own kind, else the
// block's kind) and is read once.
TEST(BjSettings, EachKindKeepsItsOwnTableAndAnOlderBlockStillReads) {
  struct Case {
    const char* name;
    const char* block;
    const char* inf_id;   // the engine's table for an Infinite run
    const char* seat_id;  // and for a seated one
  } cases[] = {
      {"a seated table chosen, then Infinite", R"({"table_kind":"inf","table_id":"p6l46zxyplnwik25"})",
       bj::INFINITE_TABLE, "p6l46zxyplnwik25"},
      {"a lobby table of the block's kind", R"({"table_kind":"seat","table_id":"lobbyseat0000001"})",
       bj::INFINITE_TABLE, "lobbyseat0000001"},
      {"an Infinite table by its lobby id", R"({"table_kind":"inf","table_id":"lobbyinf00000001"})",
       "lobbyinf00000001", "ptap6zenp6tekovf"},
      {"the kind's own choice wins over an older id",
       R"({"table_kind":"seat","table_id":"ptaqex6invsulpjo","seat_table_id":"p6l46zxyplnwik25"})",
       bj::INFINITE_TABLE, "p6l46zxyplnwik25"},
      {"both kinds chosen", R"({"inf_table_id":"lobbyinf00000001","seat_table_id":"p6l46zxyplnwik25"})",
       "lobbyinf00000001", "p6l46zxyplnwik25"},
  };
  auto none = [](const Settings&) { return json::object(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings doc = Settings::object();
    doc["bj"] = Settings::parse(c.block);
    for (const char* kind : {"inf", "seat"}) {
      bj::_bj_cfg(doc)["table_kind"] = kind;
      json cfg = bj::_bj_engine_cfg(doc, false, none);
      EXPECT_EQ(cfg["table_id"], std::string(kind) == "inf" ? c.inf_id : c.seat_id) << kind;
    }
    // Read once: the older key is empty afterwards, and the Pragmatic tables are untouched.
    EXPECT_EQ(doc["bj"]["table_id"], "");
    EXPECT_FALSE(doc["bj"].contains("pp_table_id"));
  }
  // The store saves the move, so the file reads the same everywhere.
  StoreRig rig(Settings::parse(R"({"bj":{"table_kind":"inf","table_id":"p6l46zxyplnwik25"}})"));
  EXPECT_EQ(bj::bj_block(rig.store)["seat_table_id"], "p6l46zxyplnwik25");
  EXPECT_EQ(rig.on_disk()["bj"]["seat_table_id"], "p6l46zxyplnwik25");
  EXPECT_EQ(rig.on_disk()["bj"]["table_id"], "");
}

TEST(BjSettings, TheSharedLimitsReplaceTheBlocksOwn) {
  Settings doc = Settings::parse(
      R"({"tp_on":true,"tp_amount":40,"sl_on":false,"bust_stop":true,"capital":500,
          "bj":{"tp_amt":9,"sl_amt":8,"bust_stop":false,"fund_migrated":true}})");
  // The process's builder.
  json cfg = bj::_bj_engine_cfg(doc, false);
  EXPECT_EQ(cfg["tp_amt"], 40.0);
  EXPECT_EQ(cfg["sl_amt"], 0.0);
  EXPECT_EQ(cfg["bust_stop"], true);
  EXPECT_EQ(cfg["limit_cap"], 500.0);
  json fund = bj::_bj_fund_cfg(doc);
  EXPECT_EQ(fund.size(), std::size(bj::_BJ_LIMIT_KEYS));
  EXPECT_FALSE(fund.contains("bet_mode"));  // only the limit keys
  // A builder that fails leaves the block's own amounts.
  auto failing = [](const Settings&) -> json { throw std::runtime_error("bad table"); };
  EXPECT_TRUE(bj::_bj_fund_cfg(doc, failing).empty());
  json kept = bj::_bj_engine_cfg(doc, false, failing);
  EXPECT_EQ(kept["tp_amt"], 9);
  EXPECT_EQ(kept["bust_stop"], false);
  EXPECT_FALSE(kept.contains("tp_pct"));
}

TEST(BjSettings, TheCapitalFollowsTheGameBalance) {
  struct Case {
    const char* name;
    const char* doc;
    const char* status;
    std::optional<double> live;
    bool running;
    std::optional<double> set;
  } cases[] = {
      {"typed by hand", R"({"capital":100,"capital_manual":true})", R"({"start_balance":500})", 300, true,
       std::nullopt},
      {"start balance within a cent", R"({"capital":100})", R"({"start_balance":100.004})", std::nullopt, true,
       std::nullopt},
      {"start balance taken to cents", R"({"capital":100})", R"({"start_balance":250.456})", 300, true, 250.46},
      {"no start balance yet", R"({"capital":100})", R"({})", 300, true, std::nullopt},
      {"unreadable capital counts as 0", R"({"capital":"x"})", R"({"start_balance":"80"})", std::nullopt, true, 80},
      {"live balance 0", R"({"capital":100})", "null", 0, false, std::nullopt},
      {"no live balance", R"({"capital":100})", "null", std::nullopt, false, std::nullopt},
      {"live balance within a cent", R"({"capital":100})", "null", 100.005, false, std::nullopt},
      {"live balance", R"({"capital":100})", "null", 180.5, false, 180.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRig rig(Settings::parse(c.doc));
    const json status = json::parse(c.status);
    EXPECT_EQ(bj::bj_capital_rule(Settings::parse(c.doc), status, c.live, c.running), c.set);
    EXPECT_EQ(bj::_bj_capital_tick(rig.store, status, c.live, c.running), c.set);
    if (c.set) {
      EXPECT_EQ(rig.on_disk()["capital"], *c.set);
    }
  }
}

}  // namespace brisquel::testing
