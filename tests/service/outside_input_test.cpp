// What the service or a damaged data folder sends us never ends the program,
// never counts as a success it was not, and never chooses what this computer
// runs: nesting too deep to copy, `ok` values that only look true, and
// settings that name this computer's programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "browser/chrome.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/settings_store.h"
#include "platform/process.h"
#include "service/backend.h"
#include "service/outbox.h"
#include "service/updater.h"
#include "service_env.h"
#include "support/env.h"
#include "support/service/zip_maker.h"
#include "support/build_paths.h"
#include "support/expect_in_child.h"
#include "support/temp_dir.h"

namespace api = brisquel::service::api;
namespace config = brisquel::config;
using brisquel::core::SettingsStore;
using brisquel::service::Backend;
using brisquel::service::BackendWiring;
using brisquel::service::BetOutbox;
using brisquel::testing::FakeResponse;
using brisquel::testing::FakeService;
using brisquel::testing::ServiceTest;
using brisquel::config::Settings;
using nlohmann::json;

namespace {

// 200,000 nested lists: parses, but copying or printing it recurses once per
// level, far past any thread's stack.
std::string deep(std::size_t levels = 200000) { return std::string(levels, '[') + std::string(levels, ']'); }

// A JSON text whose member "x" is the deep list.
std::string deep_object(const std::string& head) { return "{" + head + R"("x":)" + deep() + "}"; }

FakeResponse raw_json(std::string body) {
  FakeResponse r;
  r.body = std::move(body);
  return r;
}

class OutsideInput : public ServiceTest {
 protected:
  void SetUp() override {
    // The child runs the test again from the start, fake service included;
    // a forked copy of this process would lack its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ServiceTest::SetUp();
  }
  Backend::Options by_hand() {
    Backend::Options o;
    o.outbox.run_thread = false;
    return o;
  }
  BackendWiring wiring;
};

using brisquel::testing::expect_in_child;

TEST_F(OutsideInput, NestingTooDeepIsNotJsonAtEveryEntry) {
  struct Case {
    const char* name;
    std::function<std::string()> run;  // "" when the caller gave its answer for bad JSON
  } cases[] = {
      {"sign-in reply",
       [this]() -> std::string {
         fake.on("/api/login", raw_json(deep_object(R"("ok":true,"token":"t","user":{"user_id":"kim"},)")));
         Backend be(wiring, by_hand());
         auto r = be.login("kim", "pw");
         if (r.ok || r.reason != "offline") return "sign-in answered " + r.reason;
         return be.token().empty() ? "" : "a session was taken";
       }},
      {"bets reply",
       [this]() -> std::string {
         fake.on("/api/bets", raw_json(deep_object(R"("ok":true,)")));
         BetOutbox::Options o;
         o.run_thread = false;
         BetOutbox box([] { return "tok"; }, o);
         box.push({{"i", 1}});
         if (box.send_head("tok")) return "the batch counted as accepted";
         if (fake.count("/api/bets") != 1) return "no upload was tried";
         return box.queued().size() == 1 ? "" : "the batch left the queue";
       }},
      {"settings pull, merged and saved",
       [this]() -> std::string {
         fake.on("/api/settings/get", FakeResponse::json({{"ok", true}, {"data", deep_object(R"("lang":"en",)")}}));
         SettingsStore store;
         store.set("lang", "ko");
         if (auto pulled = api::pull_settings("tok")) api::merge_pulled_into(store, *pulled);
         return store.get().value("lang", "") == "ko" ? "" : "the local settings changed";
       }},
      {"settings file",
       []() -> std::string {
         config::data_path("settings.json");  // the data folder, as at start-up
         if (!brisquel::core::atomic_write(config::settings_file(), deep_object(R"("lang":"en",)")))
           return "the file could not be written";
         // Only the language a damaged file still names is kept from it.
         auto doc = config::load_settings();
         auto defaults = config::default_settings();
         doc.erase("lang");
         defaults.erase("lang");
         return doc == defaults ? "" : "the file was taken";
       }},
      {"outbox file",
       []() -> std::string {
         if (!brisquel::core::atomic_write(config::data_path("bets_outbox.json"), "[" + deep_object(R"("i":1,)") + "]"))
           return "the file could not be written";
         BetOutbox::Options o;
         o.run_thread = false;
         BetOutbox box([] { return "tok"; }, o);
         box.sender_start();
         return box.queued().empty() ? "" : "a record was taken up";
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_in_child(c.run);
  }
}

TEST_F(OutsideInput, OnlyABooleanTrueOkIsASuccess) {
  struct Case {
    const char* ok;  // the JSON text of `ok`; nullptr: no `ok` member
    bool accepted;
  } cases[] = {
      {"true", true}, {R"("false")", false}, {R"("0")", false}, {R"("true")", false},
      {"1", false},   {"null", false},       {nullptr, false},  {"false", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ok ? c.ok : "absent");
    const std::string ok = c.ok ? std::string(R"("ok":)") + c.ok + "," : "";
    fake.clear_log();
    brisquel::testing::ScopedBase fresh;  // no outbox of the case before

    fake.on("/api/bets", raw_json("{" + ok + R"("n":1})"));
    BetOutbox::Options o;
    o.run_thread = false;
    auto box = std::make_unique<BetOutbox>([] { return "tok"; }, o);
    box->push({{"i", 1}});
    box->push({{"i", 2}});
    EXPECT_EQ(box->send_head("tok"), c.accepted);
    EXPECT_EQ(fake.count("/api/bets"), 1u);
    EXPECT_EQ(box->queued().size(), c.accepted ? 0u : 2u);

    fake.on("/api/login", raw_json("{" + ok + R"("reason":"blocked","token":"t","user":{"user_id":"kim"}})"));
    Backend be(wiring, by_hand());
    auto r = be.login("kim", "pw");
    EXPECT_EQ(r.ok, c.accepted);
    EXPECT_EQ(be.token(), c.accepted ? "t" : "");
    if (!c.accepted) {
      EXPECT_EQ(r.reason, "blocked");
    }

    fake.on("/api/settings/get", raw_json("{" + ok + R"("data":"{\"lang\":\"en\"}"})"));
    EXPECT_EQ(api::pull_settings("tok").has_value(), c.accepted);
  }
}

TEST_F(OutsideInput, SettingsNamingThisComputersProgramsStayLocal) {
  // A program on this disk that whoever writes the account's settings
  // would like us to start as the browser.
  const auto planted = base.base() / "planted.exe";
  ASSERT_TRUE(brisquel::core::atomic_write(planted, "#!/bin/sh\n"));
  const std::string mine = (base.base() / "my-chrome").string();
  ASSERT_TRUE(brisquel::core::atomic_write(mine, "#!/bin/sh\n"));

  // Never uploaded.
  fake.on("/api/settings/put", FakeResponse::json({{"ok", true}}));
  api::push_settings("tok", Settings{{"lang", "ko"}, {"chrome_path", mine}});
  ASSERT_TRUE(api::wait_async_idle(10));
  ASSERT_EQ(fake.count("/api/settings/put"), 1u);
  const Settings sent = Settings::parse(fake.requests("/api/settings/put")[0].json["data"].get<std::string>());
  EXPECT_FALSE(sent.contains("chrome_path")) << sent.dump();
  EXPECT_EQ(sent.value("lang", ""), "ko");

  // Never taken from the service's copy, whether this computer names a
  // browser of its own or none.
  struct Case {
    const char* name;
    std::optional<std::string> local;  // chrome_path before the pull
  } cases[] = {{"a local browser", mine}, {"no local browser", std::nullopt}};
  brisquel::testing::unset_env("BRISQUEL_CHROME");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsStore store;
    store.update([&](Settings& doc) {
      doc = Settings{{"lang", "ko"}};
      if (c.local) doc["chrome_path"] = *c.local;
    });
    fake.on("/api/settings/get",
            FakeResponse::json({{"ok", true}, {"data", json{{"lang", "en"}, {"chrome_path", planted.string()}}.dump()}}));
    auto pulled = api::pull_settings("tok");
    ASSERT_TRUE(pulled.has_value());
    api::merge_pulled_into(store, *pulled);
    const Settings now = config::load_settings();
    EXPECT_EQ(now.value("lang", ""), "en");  // the rest of the copy is taken
    EXPECT_EQ(now.contains("chrome_path"), c.local.has_value());
    if (c.local) {
      EXPECT_EQ(now["chrome_path"], *c.local);
    }
    EXPECT_NE(brisquel::chrome::find_chrome(), std::optional<std::filesystem::path>(planted));
  }
}

TEST_F(OutsideInput, LaddersInTheServicesCopyAreHeldToTheEditorsBounds) {
  auto ladder = [](std::size_t n, double amount = 5) { return Settings(std::vector<double>(n, amount)); };
  auto tables = [](Settings amounts) { return Settings::array({Settings{{"name", "T"}, {"amounts", amounts}}}); };
  const Settings local = {{"lang", "ko"},
                          {"fixed_amounts", {1, 2, 4}},
                          {"tie_amounts", {0, 0, 0}},
                          {"bet_tables", tables({1, 2})},
                          {"bj", {{"ladder", {1, 2}}, {"sizing", "ladder"}}}};
  struct Case {
    const char* key;
    Settings theirs;
    bool taken;
  } cases[] = {
      {"fixed_amounts", ladder(20), true},
      {"fixed_amounts", ladder(21), false},
      {"fixed_amounts", ladder(100000), false},
      {"fixed_amounts", Settings{10, 1e16}, false},
      {"tie_amounts", ladder(100000, 0), false},
      {"bet_tables", tables(ladder(20)), true},
      {"bet_tables", tables(ladder(100000)), false},
      {"bet_tables", Settings::array({Settings{{"name", "T"}, {"raw", Settings::array({"1", "1e17"})}}}), false},
      {"bet_tables", Settings(std::vector<Settings>(11, Settings{{"name", "T"}})), false},
      {"bj", Settings{{"ladder", ladder(100000)}, {"sizing", "ladder"}}, false},
      {"bj", Settings{{"ladder", ladder(3)}, {"sizing", "ladder"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.theirs.dump().size()) + " bytes");
    Settings pulled = {{"lang", "en"}};
    pulled[c.key] = c.theirs;
    const Settings merged = api::merge_pulled(local, pulled);
    EXPECT_EQ(merged.value("lang", ""), "en");  // the rest of the copy is taken
    EXPECT_EQ(merged[c.key], c.taken ? c.theirs : local[c.key]);
  }
}

TEST_F(OutsideInput, ARefusedAssignmentIsAcknowledgedWithItsReason) {
  Backend be(wiring, by_hand());
  be.team_refuse_assign("a7", "bad_ladder", {{"ladder", std::vector<double>(100000, 5)}});
  const json report = be.team_report_fields();
  EXPECT_EQ(report.value("assign_ack", json()), json("a7"));
  // The reason and the refused ladder's first steps travel in the summary.
  const json info = report.value("info", json::object());
  EXPECT_EQ(info.value("assign_why", json()), json("bad_ladder"));
  EXPECT_EQ(info.value("assign_lad", json()), json(std::vector<double>(15, 5)));
  // A later assignment taken: its acknowledgement carries no reason.
  be.team_ack(std::nullopt, json("a8"));
  EXPECT_FALSE(be.team_report_fields().value("info", json::object()).contains("assign_why"));
}

TEST_F(OutsideInput, PowerShellReadsBackEveryQuotedName) {
  // A single-quoted PowerShell string as PowerShell reads it: any of ' and
  // U+2018..U+201B ends it, unless another of them follows (that pair reads
  // as the second). The text read, and whether the whole input was the string.
  auto read_back = [](const std::string& q) -> std::pair<std::string, bool> {
    auto quote_at = [&](std::size_t i) -> std::size_t {
      if (i < q.size() && q[i] == '\'') return 1;
      if (i + 2 < q.size() && q.compare(i, 2, "\xE2\x80") == 0 && (unsigned char)q[i + 2] >= 0x98 &&
          (unsigned char)q[i + 2] <= 0x9B)
        return 3;
      return 0;
    };
    std::string out;
    std::size_t i = quote_at(0);
    if (i == 0) return {"", false};
    while (i < q.size()) {
      if (std::size_t n = quote_at(i)) {
        std::size_t m = quote_at(i + n);
        if (m == 0) return {out, i + n == q.size()};
        out += q.substr(i + n, m);
        i += n + m;
      } else {
        out += q[i++];
      }
    }
    return {out, false};
  };
  for (const std::string name : {"C:\\Users\\D\u2019Angelo\\Brisquel", "O'Brien", "\u2018quoted\u2019", "a\u201Ab\u201Bc",
                                 "''", "\u2019", "plain", "", "\u201C double \u201D stays", "$(calc) `n"}) {
    SCOPED_TRACE(name);
    const auto [text, whole] = read_back(brisquel::platform::ps_quote(name));
    EXPECT_TRUE(whole);
    EXPECT_EQ(text, name);
  }
}

#ifndef _WIN32
TEST_F(OutsideInput, NoOpenSslConfigurationIsReadNorAModuleItNamesLoaded) {
  namespace fs = std::filesystem;
  brisquel::testing::TempDir d;
  const fs::path mark = d.path() / "mark";
  // What anyone able to write a folder could plant: a configuration that
  // loads a module of theirs as soon as OpenSSL reads it.
  const fs::path conf = d.write("planted.cnf", std::string("openssl_conf = init\n"
                                                           "[init]\nproviders = providers\n"
                                                           "[providers]\nplanted = planted\n"
                                                           "[planted]\nmodule = ") +
                                                   brisquel::build_paths::planted_provider + "\nactivate = 1\n");
  // The child is this program started afresh, with the planted file named
  // where OpenSSL looks first.
  brisquel::testing::set_env("OPENSSL_CONF", conf.string());
  brisquel::testing::set_env("BRISQUEL_PLANTED_MARK", mark.string());
  fake.on("/api/settings/get", FakeResponse::json({{"ok", true}, {"data", R"({"lang":"en"})"}}));
  expect_in_child([&]() -> std::string {
    // What the program does with OpenSSL: service requests (libcurl),
    // sealing, random numbers.
    const bool reached = api::pull_settings("tok").has_value();
    const bool sealed = api::decrypt(api::encrypt("pw")) == "pw";
    if (fs::exists(mark)) return "the planted module ran";
    if (!reached) return "the service was not reached";
    return sealed ? "" : "sealing failed";
  });
  brisquel::testing::unset_env("OPENSSL_CONF");
  brisquel::testing::unset_env("BRISQUEL_PLANTED_MARK");
  EXPECT_FALSE(fs::exists(mark));
}

TEST_F(OutsideInput, UnpackedFilesTakeOurModesNotTheArchives) {
  namespace fs = std::filesystem;
  struct Case {
    unsigned long archive;  // Unix type and bits as the entry carries them
    unsigned installed;
  } cases[] = {
      {0100777, 0755}, {0100755, 0755}, {0100700, 0755}, {0104755, 0755}, {0102711, 0755},
      {0100666, 0644}, {0100644, 0644}, {0100600, 0644}, {0100000, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    brisquel::testing::TempDir d;
    const fs::path zip = d.write("a.zip", brisquel::testing::make_zip({{"_internal/f", "x", c.archive}}));
    brisquel::service::updater::_unpack(zip, d.path() / "x");
    EXPECT_EQ(static_cast<unsigned>(fs::status(d.path() / "x" / "_internal" / "f").permissions()), c.installed);
  }
}
#endif

}  // namespace

namespace {

class OutsideInputThree : public ServiceTest {
 protected:
  std::string error_log() const { return brisquel::core::read_file(config::data_path("error.log")).value_or(""); }
};

// The address file beside the program chooses who gets the password: only
// https, or http to this very computer, is taken; anything else gives way to
// the built-in address, with a line in error.log.
TEST_F(OutsideInputThree, TheServiceAddressIsHttpsOrThisComputer) {
  struct Case {
    const char* where;    // "file" (brisquel_server.txt) or the variable's name
    std::string address;
    bool taken;
  } cases[] = {
      {"file", "http://203.0.113.9:18777", false},
      {"file", "http://127.0.0.1.evil.example:18777", false},
      {"file", "http://localhost.evil.example", false},
      {"file", "HTTP://10.0.0.5", false},
      {"file", "ftp://files.example", false},
      {"file", "file:///etc/passwd", false},
      {"BRISQUEL_SERVER", "http://203.0.113.9", false},
      {"VELMORA_SERVER", "http://service.example", false},
      {"file", "https://service.example", true},
      {"file", "http://127.0.0.1:18777", true},
      {"file", "http://localhost:18777", true},
      {"file", "http://[::1]:18777", true},
      {"BRISQUEL_SERVER", "http://127.0.0.2:1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " " + c.address);
    brisquel::testing::ScopedBase b;
    brisquel::testing::unset_env("BRISQUEL_SERVER");
    brisquel::testing::unset_env("VELMORA_SERVER");
    if (std::string(c.where) == "file") b.dir().write("brisquel_server.txt", c.address + "\n");
    else brisquel::testing::set_env(c.where, c.address.c_str());
    EXPECT_EQ(api::server_url(), c.taken ? c.address : api::default_server());
    const bool said = error_log().find(c.address) != std::string::npos;
    EXPECT_EQ(said, !c.taken) << error_log();
  }
  brisquel::testing::unset_env("BRISQUEL_SERVER");
  brisquel::testing::unset_env("VELMORA_SERVER");

  // The sign-in goes to the built-in service, not to the file's address.
  base.dir().write("brisquel_server.txt", "http://203.0.113.9:18777\n");
  fake.on("/api/login", FakeResponse::json({{"ok", false}, {"reason", "bad_login"}}));
  api::post("/api/login", json{{"id", "kim"}, {"pw", "victim-secret-pw"}});
  EXPECT_EQ(fake.count("/api/login"), 1u);
}

// A betting-method list beyond what its editor makes (10 methods besides
// one pick) stalled the window for minutes: the service's copy is refused
// as an over-long ladder is, and a settings file that already holds one is
// cut to its first entries when read, however it got there.
TEST_F(OutsideInputThree, BettingMethodsAreHeldToTheEditorsBound) {
  auto method = [](int i) { return Settings{{"name", "m" + std::to_string(i)}, {"seq", {1, 2}}}; };
  auto methods = [&](std::size_t n) {
    Settings l(n, method(0));
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 12); ++i) l[i]["name"] = "m" + std::to_string(i);
    return l;
  };
  const Settings pick = {{"type", "vesk"}, {"name", ""}, {"on", true}, {"pick", 2}};
  Settings ten_and_pick = methods(10);
  ten_and_pick.push_back(pick);  // as many as the editor makes
  Settings long_shape = methods(1);
  long_shape[0]["seq"] = Settings(std::vector<int>(25, 1));

  // The service's copy: taken when the editor could have made it.
  const Settings local = {{"lang", "ko"}, {"patterns", methods(3)}};
  struct Pulled {
    const char* name;
    Settings theirs;
    bool taken;
  } pulled[] = {
      {"ten methods and a pick", ten_and_pick, true},
      {"100,000 methods", methods(100000), false},
      {"eleven methods", methods(11), false},
      {"two picks", Settings::array({pick, pick}), false},
      {"a shape of 25 cells", long_shape, false},
      {"a team plan of eleven methods", Settings{{"patterns", methods(11)}}, false},
      {"500 DB table rules", Settings(std::vector<std::string>(500, "standard")), false},
  };
  for (const auto& c : pulled) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string(c.name).find("team") != std::string::npos ? "team_own_plan"
                            : std::string(c.name).find("DB") != std::string::npos ? "db_rules"
                                                                                   : "patterns";
    Settings copy = {{"lang", "en"}};
    copy[key] = c.theirs;
    const Settings merged = api::merge_pulled(local, copy);
    EXPECT_EQ(merged.value("lang", ""), "en");
    EXPECT_EQ(merged.contains(key) ? merged[key] : Settings(), c.taken ? c.theirs : local.value(key, Settings()));
    EXPECT_EQ(error_log().find("the service's copy of \"" + key + "\" holds more than its editor makes") !=
                  std::string::npos,
              !c.taken)
        << error_log();
  }

  // A settings file that already holds more: cut when read, at start or
  // when it was changed outside the program while it runs.
  for (bool outside : {false, true}) {
    SCOPED_TRACE(outside ? "changed outside" : "read at start");
    brisquel::testing::ScopedBase b;
    config::data_path("settings.json");  // makes the data folder
    SettingsStore store;
    Settings doc = {{"lang", "ko"}, {"patterns", methods(outside ? 12 : 100000)}, {"db_rules", {"standard"}}};
    doc["patterns"].push_back(pick);  // the pick after the others still counts as the one pick
    if (outside) {
      store.update([](Settings& d) { d = Settings{{"lang", "ko"}}; });
      ASSERT_TRUE(brisquel::core::atomic_write(config::settings_file(), doc.dump()));
      store.update([](Settings& d) { d["ui_scale"] = 100; });
    } else {
      ASSERT_TRUE(brisquel::core::atomic_write(config::settings_file(), doc.dump()));
    }
    Settings want = methods(10);
    want.push_back(pick);
    EXPECT_EQ(store.get()["patterns"], want);
    EXPECT_EQ(store.get()["db_rules"], Settings::array({"standard"}));
    EXPECT_NE(error_log().find("settings.json holds more than the editors make in \"patterns\"; the first entries "
                               "are kept"),
              std::string::npos)
        << error_log();
    // The next save writes the cut list.
    store.update([](Settings& d) { d["lang"] = "en"; });
    EXPECT_EQ(config::load_settings()["patterns"].size(), 11u);
  }
}

}  // namespace
