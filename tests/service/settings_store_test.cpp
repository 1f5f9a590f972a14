// The one owner of the settings document.
#include "core/settings_store.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

using brisquel::config::Settings;
using brisquel::core::SettingsStore;
using brisquel::testing::ScopedBase;
namespace config = brisquel::config;

namespace {

TEST(SettingsStore, WritersOfDifferentKeysNeverUndoEachOther) {
  ScopedBase base;
  config::data_path("settings.json");
  // The file is written before the store is constructed, so the store starts from fav_only false
  // and lang "ko".
  config::save_settings(Settings::parse(R"({"fav_only":false,"lang":"ko"})"));
  SettingsStore store;
  // The window read the document, then the backend changed favourites-only,
  // then the window saved its own change: both stay.
  Settings window_copy = store.get();
  // window_copy is a separate value, so this change does not reach it, and it still reads false
  // below.
  store.set("fav_only", true);
  // The lambda edits the document the store holds now, not window_copy. Saving the stale copy
  // whole would put fav_only back to false.
  store.update([](Settings& d) { d["lang"] = "en"; });
  EXPECT_EQ(window_copy["fav_only"], false);
  Settings on_disk = config::load_settings();
  EXPECT_EQ(on_disk["fav_only"], true);
  EXPECT_EQ(on_disk["lang"], "en");
}

TEST(SettingsStore, ConcurrentUpdatesAllLand) {
  ScopedBase base;
  SettingsStore store;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&store, t] {
      // Each thread writes its own keys, k0_0 to k3_24, so 4 * 25 = 100 entries must survive. An
      // update that overwrote another thread's would leave fewer.
      for (int i = 0; i < 25; ++i) store.set("k" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  for (auto& t : ts) t.join();
  Settings on_disk = config::load_settings();
  EXPECT_EQ(on_disk.size(), 100u);
  EXPECT_EQ(store.get(), on_disk);
}

TEST(SettingsStore, AFailedChangeLeavesDocumentAndFileAlone) {
  ScopedBase base;
  SettingsStore store;
  store.set("lang", "ko");
  int saves = 0;
  // Registered after the first set, so that save is not counted. If the throwing update saved too,
  // the count would end at 2 instead of 1.
  store.set_on_saved([&](const Settings& d) {
    ++saves;
    EXPECT_EQ(d["lang"], "ja");
  });
  EXPECT_THROW(store.update([](Settings& d) {
    // The edit happens before the throw, so the store must discard a half-done change in memory as
    // well as skip the write.
    d["lang"] = "xx";
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_EQ(store.get()["lang"], "ko");
  EXPECT_EQ(config::load_settings()["lang"], "ko");
  store.set("lang", "ja");
  EXPECT_EQ(saves, 1);
}

TEST(SettingsStore, ReloadTakesUpTheFileAgain) {
  ScopedBase base;
  SettingsStore store;
  store.set("lang", "ko");
  config::save_settings(Settings::parse(R"({"lang":"th"})"));
  // The file was changed behind the store's back; get answers from memory until reload reads the
  // file again.
  EXPECT_EQ(store.get()["lang"], "ko");
  store.reload();
  EXPECT_EQ(store.get()["lang"], "th");
  store.erase("lang");
  EXPECT_FALSE(config::load_settings().contains("lang"));
}

}  // namespace
