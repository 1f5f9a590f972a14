// Settings sync with the service, the sign-in merge and the token at rest.
#include <gtest/gtest.h>

#include "core/fileio.h"
#include "core/settings_store.h"
#include "service_env.h"

namespace api = brisquel::service::api;
using brisquel::config::Settings;
using brisquel::core::SettingsStore;
using brisquel::testing::FakeResponse;
using brisquel::testing::ServiceTest;
using nlohmann::json;

namespace {

class SettingsSync : public ServiceTest {};

// The first five keys stay on this computer and the last three are the ones that sync. The Korean
// memo is there to show whether non-ASCII text survives unescaped.
const Settings LOCAL = Settings::parse(R"({
  "token": "tok", "remember": true, "saved_id": "me", "saved_pw": "sealed", "saved_token": "sealed2",
  "lang": "ko", "bet_mode": "hunt", "memo": "한글 메모"
})");

TEST_F(SettingsSync, SyncKeysDropsEveryLocalOnlyKeyAndKeepsOrder) {
  Settings s = api::sync_keys(LOCAL);
  // Comparing the dumped text rather than the parsed value makes key order part of the check.
  EXPECT_EQ(s.dump(), R"({"lang":"ko","bet_mode":"hunt","memo":"한글 메모"})");
}

TEST_F(SettingsSync, PushUploadsTheDocumentWithoutLocalKeysAndUnescaped) {
  fake.on("/api/settings/put", FakeResponse::json({{"ok", true}}));
  api::push_settings("", LOCAL);  // signed out: nothing
  api::push_settings("tok-1", LOCAL);
  // The push runs in the background, so the request log is complete only once the pending work has
  // finished. Reading it earlier could miss the upload.
  ASSERT_TRUE(api::wait_async_idle(10));
  auto reqs = fake.requests("/api/settings/put");
  // Two pushes were made but only the signed-in one may reach the service.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].json["token"], "tok-1");
  const std::string data = reqs[0].json["data"].get<std::string>();
  EXPECT_NE(data.find("한글 메모"), std::string::npos) << data;
  Settings sent = Settings::parse(data);
  for (const auto& k : api::local_only()) EXPECT_FALSE(sent.contains(k)) << k;
  EXPECT_EQ(sent, api::sync_keys(LOCAL));
}

TEST_F(SettingsSync, PullAnswersOnlyAStoredObject) {
  struct Case {
    const char* name;
    FakeResponse reply;
    std::optional<Settings> expected;
  };
  // A value comes back only when the reply is ok and its data string parses to an object. A
  // refusal, broken JSON, a list such as [1,2] or a 503 page all give nullopt rather than an
  // exception.
  const Case cases[] = {
      {"stored document", FakeResponse::json({{"ok", true}, {"data", R"({"lang":"en","n":1})"}}),
       Settings::parse(R"({"lang":"en","n":1})")},
      {"empty data", FakeResponse::json({{"ok", true}, {"data", ""}}), std::nullopt},
      {"no data", FakeResponse::json({{"ok", true}}), std::nullopt},
      {"refused", FakeResponse::json({{"ok", false}, {"reason", "session_lost"}}), std::nullopt},
      {"data not JSON", FakeResponse::json({{"ok", true}, {"data", "{oops"}}), std::nullopt},
      {"data a list", FakeResponse::json({{"ok", true}, {"data", "[1,2]"}}), std::nullopt},
      {"service error", FakeResponse::html(503), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("/api/settings/get", c.reply);
    EXPECT_EQ(api::pull_settings("tok"), c.expected);
  }
  // The loop above has already made requests, so the log is emptied first; a count of 0 then shows
  // that the signed-out pull returns without contacting the service.
  fake.clear_log();
  EXPECT_EQ(api::pull_settings(""), std::nullopt);
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(SettingsSync, MergeTakesTheServiceCopyExceptThisComputersKeys) {
  Settings local = Settings::parse(R"({
    "lang": "ko", "win_geom": [1,2,3,4], "ui_scale": 1.25, "site_addr": {"stake": "https://a.example"},
    "saved_id": "me", "saved_pw": "mine", "remember": true, "only_local": 1
  })");
  Settings pulled = Settings::parse(R"({
    "lang": "en", "win_geom": [9,9,9,9], "ui_scale": 2, "ui_scale_v3": 3, "site_addr": {"stake": "https://b.example"},
    "saved_id": "them", "saved_pw": "theirs", "remember": false, "token": "t", "saved_token": "x", "new_key": "v"
  })");
  // The pulled document is laid over the local one: shared keys such as lang take the pulled
  // value, new_key is added and only_local stays. Keys tied to this computer keep their local
  // state.
  Settings m = api::merge_pulled(local, pulled);
  EXPECT_EQ(m["lang"], "en");
  EXPECT_EQ(m["new_key"], "v");
  EXPECT_EQ(m["only_local"], 1);
  EXPECT_EQ(m["win_geom"], local["win_geom"]);
  EXPECT_EQ(m["ui_scale"], 1.25);
  // Local has no ui_scale_v3, and that absence is kept too: the pulled 3 is dropped instead of
  // filling the gap. The same goes for token and saved_token below.
  EXPECT_FALSE(m.contains("ui_scale_v3"));
  EXPECT_EQ(m["site_addr"], local["site_addr"]);
  EXPECT_EQ(m["saved_id"], "me");
  EXPECT_EQ(m["saved_pw"], "mine");
  EXPECT_EQ(m["remember"], true);
  EXPECT_FALSE(m.contains("token"));
  EXPECT_FALSE(m.contains("saved_token"));
}

TEST_F(SettingsSync, MergeIntoTheStoreSavesOnce) {
  SettingsStore store;
  store.set("lang", "ko");
  int saves = 0;
  // Hooked up after the first set, so only the merge is counted. It changes lang and adds
  // bet_mode, yet both must land in one save; setting the keys one by one would count 2.
  store.set_on_saved([&](const Settings&) { ++saves; });
  api::merge_pulled_into(store, Settings::parse(R"({"lang":"ja","bet_mode":"flat"})"));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(brisquel::config::load_settings()["lang"], "ja");
  EXPECT_EQ(store.get()["bet_mode"], "flat");
}

TEST_F(SettingsSync, SessionTokenIsStoredOnlyProtected) {
  SettingsStore store;
  api::store_token(store, "session-123");
  // The dereference needs the file to exist, which holds because store_token has just saved it.
  // Searching the raw text finds a clear token under whatever key it might sit.
  std::string file = *brisquel::core::read_file(brisquel::config::settings_file());
  EXPECT_EQ(file.find("session-123"), std::string::npos);
  EXPECT_FALSE(store.get().contains("token"));
  EXPECT_EQ(api::saved_token(store), "session-123");

  // Storing an empty token removes the saved_token key instead of protecting an empty value.
  api::store_token(store, "");
  EXPECT_FALSE(store.get().contains("saved_token"));
  EXPECT_EQ(api::saved_token(store), "");
}

TEST_F(SettingsSync, AnOldClearTokenIsTakenOnceAndStoredProtected) {
  brisquel::config::data_path("settings.json");
  brisquel::config::save_settings(Settings::parse(R"({"lang":"ko","token":"old-clear"})"));
  SettingsStore store;
  // This read also has a side effect: it returns the clear token and rewrites the file with a
  // protected one. The file must therefore be inspected after this call, and lang must come
  // through the rewrite untouched.
  EXPECT_EQ(api::saved_token(store), "old-clear");
  std::string file = *brisquel::core::read_file(brisquel::config::settings_file());
  EXPECT_EQ(file.find("old-clear"), std::string::npos) << file;
  EXPECT_EQ(store.get()["lang"], "ko");
  EXPECT_EQ(api::saved_token(store), "old-clear");  // now from the protected copy
}

}  // namespace
