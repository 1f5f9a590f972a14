/*
 * Checks where resources and data files are looked up, how settings are loaded and saved, and the
 * palette and casino host helpers. A resource is taken from the base folder if it is there,
 * otherwise from the resource folder; settings come from the data folder, then from the default
 * file, then as an empty object. These folders and the hosts are state shared by the whole
 * process, so the tests work on temporary folders and put back what they change themselves. Saving
 * expects the data folder to exist already, which is why several tests create it first.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/fileio.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using brisquel::config::Settings;
using brisquel::testing::ScopedBase;
using brisquel::testing::TempDir;
namespace config = brisquel::config;

TEST(ConfigPaths, ResPrefersAFileBesideTheExecutable) {
  TempDir res;
  res.write("default_settings.json", R"({"from":"shipped"})");
  res.write("lobby.css", "shipped");
  ScopedBase base(res.path());
  base.dir().write("default_settings.json", R"({"from":"local"})");

  EXPECT_EQ(config::res("default_settings.json"), base.base() / "default_settings.json");
  EXPECT_EQ(config::res("lobby.css"), res.path() / "lobby.css");
  // The second place is answered without testing it.
  EXPECT_EQ(config::res("missing.js"), res.path() / "missing.js");
  // The defaults are found by the same lookup, so a local file replaces the shipped one.
  EXPECT_EQ(config::default_settings()["from"], "local");
}

// Two steps are tested together: resource_dir_for chooses the resource folder, then res still
// looks in the base folder before it. That is why the replacement wins even where _internal was
// chosen.
TEST(ConfigPaths, ResourceFolderOfAnInstalledCopyAndOfADevelopmentBuild) {
  // Where res("lobby.css") is read from, for a program folder laid out as
  // each case says; the source tree is a folder of its own.
  enum class From { beside_exe, internal, source_tree, base_missing };
  struct Case {
    const char* name;
    bool beside_exe, internal, source_known;
    From expected;
  };
  const Case cases[] = {
      {"the user's replacement wins in a package", true, true, false, From::beside_exe},
      {"the user's replacement wins in a development build", true, false, true, From::beside_exe},
      {"a package reads its _internal", false, true, false, From::internal},
      {"_internal wins over a known source tree", false, true, true, From::internal},
      {"a development build reads the source tree", false, false, true, From::source_tree},
      {"without either, the program's own folder", false, false, false, From::base_missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base, source;
    source.write("lobby.css", "source");
    if (c.beside_exe) base.write("lobby.css", "mine");
    if (c.internal) base.write("_internal/lobby.css", "shipped");
    // An empty path stands for a build that knows no source tree. The source folder itself exists
    // in each case, so the flag alone decides whether it can be chosen.
    fs::path res = config::resource_dir_for(base.path(), c.source_known ? source.path() : fs::path());
    // Kept because set_base_dir changes the folders for the whole process. The checks below are
    // EXPECTs, which do not leave the loop, so the restore at its end is reached.
    const fs::path old_base = config::base_dir(), old_res = config::res_dir();
    config::set_base_dir(base.path(), res);
    fs::path got = config::res("lobby.css");
    switch (c.expected) {
      case From::beside_exe: EXPECT_EQ(got, base.path() / "lobby.css"); break;
      case From::internal: EXPECT_EQ(got, base.path() / "_internal" / "lobby.css"); break;
      case From::source_tree: EXPECT_EQ(got, source.path() / "lobby.css"); break;
      case From::base_missing:
        // With no other folder to choose, both lookup places are the base folder, and the file is
        // in neither.
        EXPECT_EQ(res, base.path());
        EXPECT_FALSE(fs::exists(got));
        break;
    }
    config::set_base_dir(old_base, old_res);
  }
  // A source path that is not a folder (the tree moved away) is passed over.
  TempDir base;
  EXPECT_EQ(config::resource_dir_for(base.path(), base.path() / "gone"), base.path());
}

TEST(ConfigPaths, DataPathCreatesTheDataFolder) {
  ScopedBase base;
  // This has to come before the data_path call, which creates the folder as a side effect.
  ASSERT_FALSE(fs::exists(base.base() / "data"));
  EXPECT_EQ(config::data_path("chips.log"), base.base() / "data" / "chips.log");
  EXPECT_TRUE(fs::is_directory(base.base() / "data"));
  EXPECT_EQ(config::settings_file(), base.base() / "data" / "settings.json");
}

TEST(ConfigSettings, LoadFallsBackFromFileToDefaultsToEmpty) {
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no file
    const char* defaults;  // nullptr: no file
    const char* expected;
  };
  const Case cases[] = {
      {"saved file wins", R"({"lang":"en"})", R"({"x":1})", R"({"lang":"en"})"},
      {"missing file gives defaults", nullptr, R"({"x":1})", R"({"x":1})"},
      {"invalid file gives defaults", "{\"lang\": ", R"({"x":1})", R"({"x":1})"},
      {"file that is not an object gives defaults", "[1,2]", R"({"x":1})", R"({"x":1})"},
      {"empty file gives defaults", "", R"({"x":1})", R"({"x":1})"},
      {"neither file gives empty", nullptr, nullptr, "{}"},
      {"broken defaults give empty", nullptr, "nope", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir res;
    // A null pointer leaves the file out altogether; an empty text writes a file that is there but
    // does not parse. Both must end at the defaults.
    if (c.defaults) res.write("default_settings.json", c.defaults);
    ScopedBase base(res.path());
    if (c.settings) base.dir().write("data/settings.json", c.settings);
    // Parsed values are compared, so spacing does not matter. The last two cases expect an empty
    // object, not a null value.
    EXPECT_EQ(config::load_settings(), Settings::parse(c.expected));
  }
}

TEST(ConfigSettings, DamagedFileIsReplacedAtTheNextSave) {
  TempDir res;
  res.write("default_settings.json", R"({"bet_mode":"hunt"})");
  ScopedBase base(res.path());
  base.dir().write("data/settings.json", "\x01garbage{{{");
  Settings doc = config::load_settings();
  EXPECT_EQ(doc["bet_mode"], "hunt");
  doc["lang"] = "ja";
  config::save_settings(doc);
  // Equality covers both keys: bet_mode, which came from the defaults, and lang, which was added
  // afterwards. Had the damaged file stayed, the load would give the defaults again, without lang.
  EXPECT_EQ(config::load_settings(), doc);
}

TEST(ConfigSettings, SaveKeepsKeyOrderAndNonAsciiTextByteForByte) {
  ScopedBase base;
  fs::create_directories(config::data_dir());
  // The keys are deliberately out of alphabetical order, at the top and inside alpha, so a
  // settings type that sorts its keys would fail the comparison below.
  Settings doc;
  doc["zeta"] = 1;
  doc["name"] = "뱅커 줄 — 爱游戏";
  doc["alpha"] = {{"b", 2.0}, {"a", nullptr}};
  doc["list"] = Settings::array({1, "x"});
  doc["empty"] = Settings::object();
  config::save_settings(doc);

  auto text = brisquel::core::read_file(config::settings_file());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"name\": \"뱅커 줄 — 爱游戏\",\n"
            "  \"alpha\": {\n"
            "    \"b\": 2.0,\n"
            "    \"a\": null\n"
            "  },\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"empty\": {}\n"
            "}");
  // No temporary file may be left beside the settings after a successful save.
  EXPECT_FALSE(fs::exists(config::settings_file().string() + ".tmp"));
  EXPECT_EQ(config::load_settings(), doc);
}

TEST(ConfigSettings, SaveNeverThrowsAndKeepsTheOldFileOnFailure) {
  ScopedBase base;
  // No data folder: the save fails quietly.
  Settings doc{{"a", 1}};
  EXPECT_NO_THROW(config::save_settings(doc));
  EXPECT_FALSE(fs::exists(config::settings_file()));

  fs::create_directories(config::data_dir());
  // From here there is a good file holding only "a". If the next save failed, that file would be
  // loaded and "name" would be missing.
  config::save_settings(doc);
  // Invalid UTF-8 inside a text is written replaced, never thrown.
  Settings bad{{"name", std::string("ok\xff\xfe")}};
  EXPECT_NO_THROW(config::save_settings(bad));
  Settings back = config::load_settings();
  ASSERT_TRUE(back.contains("name"));
}

TEST(ConfigSettings, ConcurrentSavesNeverLeaveAHalfWrittenFile) {
  ScopedBase base;
  fs::create_directories(config::data_dir());
  std::vector<Settings> docs;
  for (int i = 0; i < 4; ++i) {
    Settings d;
    d["writer"] = i;
    // The payloads are 20000, 23000, 26000 and 29000 characters long, each of its own letter, so a
    // cut file or a mix of two saves equals none of the documents.
    d["payload"] = std::string(20000 + i * 3000, static_cast<char>('a' + i));
    d["한글"] = "값";
    docs.push_back(d);
  }
  // Gives the reader a complete file to find before the first writer starts.
  config::save_settings(docs[0]);

  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      auto text = brisquel::core::read_file(config::settings_file());
      // A read that gives no text is passed over and counts neither as good nor as bad.
      if (!text) continue;
      // With exceptions off, broken text gives a discarded value instead of a throw. It matches no
      // document, so it is counted as a bad read.
      Settings d = Settings::parse(*text, nullptr, false);
      bool known = false;
      for (const auto& x : docs) known = known || d == x;
      if (!known) ++bad_reads;
      ++reads;
      // Back-to-back reads of the whole file took the core from the writers.
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      // The four writers make 160 saves in all, each thread repeating its own document. The
      // documents are only read here, so they need no lock.
      for (int k = 0; k < 40; ++k) config::save_settings(docs[w]);
    });
  for (auto& t : writers) t.join();
  // Set only after the writers are joined, so the reader keeps checking through all the saves.
  done = true;
  reader.join();

  // Without at least one completed read the zero below would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0);
  Settings last = config::load_settings();
  // The order of the writers is open, so any of the four documents may be the last, but it must be
  // whole.
  EXPECT_TRUE(last == docs[0] || last == docs[1] || last == docs[2] || last == docs[3]);
}

TEST(ConfigSettings, ShippedDefaultsStartAFirstRunWithNothingPersonal) {
  ScopedBase base(brisquel::testing::source_resources());
  Settings d = config::default_settings();
  ASSERT_TRUE(d.is_object());
  // Indexing a missing key on this non-const object adds a null, so an absent list fails here as
  // not an array.
  ASSERT_TRUE(d["bet_tables"].is_array());
  EXPECT_FALSE(d["bet_tables"].empty());
  ASSERT_TRUE(d["patterns"].is_array());
  EXPECT_LE(d["patterns"].size(), 10u);
  EXPECT_LE(d["bet_tables"].size(), 10u);
  for (const char* personal : {"token", "saved_id", "saved_pw", "remember", "lang", "sel_room", "capital",
                               "win_geom", "ui_scale", "balance"})
    EXPECT_FALSE(d.contains(personal)) << personal;
}

TEST(ConfigConstants, PaletteHasUniqueNamesAndTheSharedAccent) {
  std::set<std::string_view> names;
  for (const auto& c : config::COL) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_EQ(c.hex.size(), 7u) << c.name;
  }
  // Names must be unique but colours need not be: these two names share one value.
  EXPECT_EQ(config::col("green"), config::col("acc"));
  // An unknown name gives an empty text.
  EXPECT_EQ(config::col("nope"), "");
}

TEST(ConfigHosts, StakeHostIsTheHostOfTheAddress) {
  std::string url = config::stake_url(), evo = config::evo_host();
  // The address carries a port and a closing slash to show what is cut: stake_url drops the slash
  // but keeps the port, stake_host drops the scheme and the port as well.
  config::set_casino_hosts("http://casino.test:8123/", "games.test");
  EXPECT_EQ(config::stake_url(), "http://casino.test:8123");
  EXPECT_EQ(config::stake_host(), "casino.test");
  EXPECT_EQ(config::evo_host(), "games.test");
  // The hosts hold for the whole process, so the earlier ones are put back for the tests that
  // follow.
  config::set_casino_hosts(url, evo);
}
