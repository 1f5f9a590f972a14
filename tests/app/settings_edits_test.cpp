// The window's side of a settings file changed outside the program: the user
// is told in words of the language shown, and a file taken up is what the
// screens edit from then on, with their unsaved changes kept on top.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/offline_backend.h"
#include "app/shell.h"
#include "app/start_notices.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/settings_store.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace brisquel;
using json = nlohmann::json;

TEST(RecordsAndClocks, TheWindowTellsOfAnOutsideEditAndEditsWhatItTookUp) {
  struct Case {
    const char* name;
    std::string edit;
    bool taken;
  } cases[] = {
      {"a whole edit", R"({"lang": "ja", "bet_base": 500})", true},
      {"an edit that cannot be read", R"({"lang": "ja", "bet_ba)", false},
  };
  const i18n::I18n tr("en");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brisquel::testing::ScopedBase base;
    base.dir().write("data/settings.json", R"({"lang": "en", "fav_only": false})");
    core::settings_store().reload();
    app::OfflineBackend backend;
    app::SettingsDoc window(backend);
    window.doc["sel_room"] = "A";  // changed on a screen, not saved yet

    base.dir().write("data/settings.json", c.edit);
    core::settings_store().set("currency_seen", json::array({"KRW"}));  // a save by another writer

    bool taken = false;
    const auto notices = app::settings_edit_notices(tr, taken);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(taken, c.taken);
    if (c.taken) {
      EXPECT_EQ(notices[0], tr.t("settings_edited_taken"));
    } else {
      std::string kept;
      for (const auto& f : fs::directory_iterator(config::data_dir()))
        if (f.path().extension() == ".edited") kept = f.path().filename().string();
      ASSERT_FALSE(kept.empty());
      EXPECT_EQ(notices[0], tr.t("settings_edited_kept", {{"file", kept}}));
    }
    EXPECT_TRUE(app::settings_edit_notices(tr, taken).empty());  // told once

    if (taken) window.reload();
    EXPECT_EQ(window.doc.value("sel_room", ""), "A");
    window.save_local();
    const json on_disk = json::parse(core::read_file(config::settings_file()).value_or("null"));
    EXPECT_EQ(on_disk["sel_room"], "A");
    EXPECT_EQ(on_disk["currency_seen"], json::array({"KRW"}));
    EXPECT_EQ(on_disk.value("lang", ""), c.taken ? "ja" : "en");
    EXPECT_EQ(on_disk.value("bet_base", 0), c.taken ? 500 : 0);
    EXPECT_EQ(window.doc.value("bet_base", 0), c.taken ? 500 : 0);
  }
  core::settings_store().reload();
}
