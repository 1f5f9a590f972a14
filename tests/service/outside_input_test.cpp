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
#include "service/backend.h"
#include "service/outbox.h"
#include "service/updater.h"
#include "service_env.h"
#include "support/env.h"
#include "support/service/zip_maker.h"
#include "support/expect_in_child.h"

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

#ifndef _WIN32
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
