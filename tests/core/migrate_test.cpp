// Taking over an older copy's data, and the desktop shortcut, on trees laid
// out two levels below a fresh temporary folder (so the grandparent that is
// searched holds only what the test put there).

#include <gtest/gtest.h>

#include <chrono>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/fileio.h"
#include "core/install.h"
#include "core/migrate.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace brisquel;
using namespace brisquel::testing;
namespace mg = brisquel::core::migrate;

namespace {

struct File {
  std::string path;  // below the temporary folder
  int age_h = 1;     // hours since its last change
};

class OldData : public ::testing::Test {
 protected:
  void SetUp() override {
    base = root.path() / "dl" / "Brisquel (2)";
    fs::create_directories(base);
    old_base = config::base_dir();
    old_res = config::res_dir();
    config::set_base_dir(base);
  }
  void TearDown() override { config::set_base_dir(old_base, old_res); }
  void lay(const std::vector<File>& files) {
    for (const auto& f : files) {
      fs::path p = root.write(f.path, "from " + f.path);
      fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(f.age_h));
    }
  }
  TempDir root;
  fs::path base, old_base, old_res;
};

TEST_F(OldData, NewestOlderCopyNearbyIsAdopted) {
  struct Case {
    const char* name;
    std::vector<File> files;
    const char* from;  // below the temporary folder; "" when nothing is adopted
    std::vector<std::string> got;
  } cases[] = {
      {"old layout changed last",
       {{"dl/Brisquel/data/settings.json", 5}, {"dl/Brisquel/data/bets.csv"},
        {"dl/brisquel-old/velmora_settings.json", 1}, {"dl/brisquel-old/velmora_bets.csv"}},
       "dl/brisquel-old", {"settings.json", "bets.csv"}},
      {"new layout changed last",
       {{"dl/Brisquel/data/settings.json", 1}, {"dl/Brisquel/data/bets.csv"}, {"dl/Brisquel/data/chrome_port.txt"},
        {"dl/brisquel-old/velmora_settings.json", 5}},
       "dl/Brisquel", {"settings.json", "bets.csv", "chrome_port.txt"}},
      {"a folder not named brisquel is not looked into",
       {{"dl/Other/data/settings.json", 0}, {"dl/Brisquel/data/settings.json", 9}}, "dl/Brisquel", {"settings.json"}},
      {"the parent folder itself", {{"dl/velmora_settings.json"}}, "dl", {"settings.json"}},
      {"a copy one level deeper under the grandparent",
       {{"BRISQUEL-1.0/Brisquel/data/settings.json"}, {"BRISQUEL-1.0/Brisquel/data/bets.csv"}},
       "BRISQUEL-1.0/Brisquel", {"settings.json", "bets.csv"}},
      {"three levels deep is too far", {{"BRISQUEL-1.0/brisquel/brisquel/data/settings.json"}}, "", {}},
      {"our own settings win over a newer copy",
       {{"dl/Brisquel (2)/data/settings.json", 50}, {"dl/Brisquel/data/settings.json", 0}}, "", {}},
      {"old names beside us count as our own settings",
       {{"dl/Brisquel (2)/velmora_settings.json", 50}, {"dl/Brisquel/data/settings.json", 0}}, "", {}},
      {"nothing nearby", {}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(root.path())) fs::remove_all(e.path());
    fs::create_directories(base);
    lay(c.files);
    auto r = mg::adopt_old_data();
    if (!*c.from) {
      EXPECT_FALSE(r.has_value()) << (r ? r->from.string() : "");
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->from, root.path() / c.from);
    EXPECT_EQ(r->got, c.got);
    fs::path theirs = fs::exists(root.path() / c.from / "data" / "settings.json")
                          ? root.path() / c.from / "data" / "settings.json"
                          : root.path() / c.from / "velmora_settings.json";
    EXPECT_EQ(core::read_file(base / "data" / "settings.json"), core::read_file(theirs));
    EXPECT_EQ(fs::last_write_time(base / "data" / "settings.json"), fs::last_write_time(theirs));
    // Adopted once: the next start finds its own settings.
    EXPECT_FALSE(mg::adopt_old_data().has_value());
  }
}

TEST_F(OldData, OldNamesMoveInUnlessTheNewNameExists) {
  lay({{"dl/Brisquel (2)/velmora_chips.log"}, {"dl/Brisquel (2)/chrome_port.txt"},
       {"dl/Brisquel (2)/velmora_bets.csv"}, {"dl/Brisquel (2)/data/bets.csv"}});
  EXPECT_EQ(mg::migrate_old_names(), (std::vector<std::string>{"chips.log", "chrome_port.txt"}));
  EXPECT_EQ(core::read_file(base / "data" / "chips.log"), "from dl/Brisquel (2)/velmora_chips.log");
  EXPECT_FALSE(fs::exists(base / "velmora_chips.log"));
  EXPECT_TRUE(fs::exists(base / "velmora_bets.csv"));
  EXPECT_EQ(core::read_file(base / "data" / "bets.csv"), "from dl/Brisquel (2)/data/bets.csv");
}

TEST_F(OldData, BrowserProfileComesAlongTheServiceAddressNever) {
  lay({{"dl/Brisquel/data/settings.json"}, {"dl/Brisquel/chrome_profile/Default/Cookies"},
       {"dl/Brisquel/brisquel_server.txt"}, {"dl/Brisquel/velmora_server.txt"}});
  auto r = mg::adopt_old_data();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->got, (std::vector<std::string>{"settings.json", "chrome_profile"}));
  EXPECT_FALSE(fs::exists(base / "brisquel_server.txt"));
  EXPECT_EQ(core::read_file(base / "chrome_profile" / "Default" / "Cookies"),
            "from dl/Brisquel/chrome_profile/Default/Cookies");
  EXPECT_FALSE(fs::exists(root.path() / "dl" / "Brisquel" / "chrome_profile")) << "moved, not copied";
}

// The older copy's unsent bets move (never copied: the same bets must not
// be uploaded by both copies) and its blackjack journal comes along like
// bets.csv; a second start adopts nothing more.
TEST_F(OldData, EdgesUnsentBetsMoveAndTheBlackjackJournalComesAlong) {
  struct Case {
    const char* name;
    const char* ours_outbox;    // our data/bets_outbox.json before ("" none)
    const char* theirs_outbox;  // the older copy's
    const char* ours_bj;        // our data/bj_bets.csv before ("" none)
    std::vector<std::string> got;
    const char* outbox_after;  // ours after adoption
    bool theirs_left;          // the older copy still holds its outbox
    const char* bj_after;
  } cases[] = {
      {"nothing of ours", "", R"([{"id":1}])", "", {"settings.json", "bets_outbox.json", "bj_bets.csv"},
       R"([{"id":1}])", false, "hand,1\n"},
      {"both queues kept, theirs first", R"([{"id":2}])", R"([{"id":1}])", "mine\n",
       {"settings.json", "bets_outbox.json"}, R"([{"id":1},{"id":2}])", false, "mine\n"},
      {"a damaged queue of ours stays apart", "[{", R"([{"id":1}])", "",
       {"settings.json", "bj_bets.csv"}, "[{", true, "hand,1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(root.path())) fs::remove_all(e.path());
    fs::create_directories(base);
    lay({{"dl/Brisquel/data/settings.json"}});
    const fs::path theirs = root.path() / "dl" / "Brisquel" / "data";
    ASSERT_TRUE(core::atomic_write(theirs / "bets_outbox.json", c.theirs_outbox));
    ASSERT_TRUE(core::atomic_write(theirs / "bj_bets.csv", "hand,1\n"));
    fs::create_directories(base / "data");
    if (*c.ours_outbox) {
      ASSERT_TRUE(core::atomic_write(base / "data" / "bets_outbox.json", c.ours_outbox));
    }
    if (*c.ours_bj) {
      ASSERT_TRUE(core::atomic_write(base / "data" / "bj_bets.csv", c.ours_bj));
    }

    auto r = mg::adopt_old_data();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->got, c.got);
    auto ours = nlohmann::json::parse(core::read_file(base / "data" / "bets_outbox.json").value_or(""), nullptr, false);
    auto want = nlohmann::json::parse(c.outbox_after, nullptr, false);
    if (want.is_discarded()) {
      EXPECT_EQ(core::read_file(base / "data" / "bets_outbox.json"), c.outbox_after);
    } else {
      EXPECT_EQ(ours, want);
    }
    EXPECT_EQ(fs::exists(theirs / "bets_outbox.json"), c.theirs_left);
    EXPECT_EQ(core::read_file(base / "data" / "bj_bets.csv"), c.bj_after);
    EXPECT_EQ(core::read_file(theirs / "bj_bets.csv"), "hand,1\n") << "the journal is copied, theirs stays";
    EXPECT_FALSE(mg::adopt_old_data().has_value());
  }
}

// Another account may make a folder beside a download (the top of a
// Windows drive lets anyone): what it holds must never choose the browser
// program or the service that gets the password, nor reach our journals.
#ifndef _WIN32
class OutsideInputThree : public OldData {
 protected:
  // Gives `rel` (below the temporary folder) and what lies below it to
  // nobody; false where this test may not (not run as root).
  bool give_away(const std::string& rel) {
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::geteuid() != 0) return false;
    if (fs::is_directory(root.path() / rel))
      for (const auto& e : fs::recursive_directory_iterator(root.path() / rel))
        if (::lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
    return ::lchown((root.path() / rel).c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
  }
  std::string error_log() const { return core::read_file(base / "data" / "error.log").value_or(""); }
};

TEST_F(OutsideInputThree, OldDataOnlyFromTheUsersOwnFoldersAndNeverABrowserOrAnAddress) {
  const std::string planted_settings = R"({"lang":"en","chrome_path":"/tmp/planted.sh"})";
  struct Case {
    const char* name;
    bool planted;             // a newer copy in dl/brisquel-planted, nobody's
    const char* given_away;   // below the temporary folder, made nobody's; "" none
    const char* linked;       // dl/Brisquel/data made a link to this folder; "" none
    const char* from;         // "" when nothing is adopted
    std::vector<std::string> got;
    std::vector<std::string> refused;  // words the log line holds
  } cases[] = {
      {"a newer copy of another user beside ours", true, "dl/brisquel-planted", "", "dl/Brisquel",
       {"settings.json", "bets.csv"}, {"brisquel-planted (another user's or a link)"}},
      {"another user's journal in the user's own copy", false, "dl/Brisquel/data/bets.csv", "", "dl/Brisquel",
       {"settings.json"}, {"bets.csv (another user's or a link)"}},
      {"the user's own copy through a link", false, "", "dl/elsewhere", "", {}, {"dl/Brisquel (another user's or a link)"}},
      {"the user's own copy", false, "", "", "dl/Brisquel", {"settings.json", "bets.csv"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(root.path())) fs::remove_all(e.path());
    fs::create_directories(base);
    // The user's older copy: its own settings naming a browser program,
    // and an address file that would send the password in clear text.
    root.write("dl/Brisquel/data/settings.json", planted_settings);
    root.write("dl/Brisquel/data/bets.csv", "hand,1\n");
    root.write("dl/Brisquel/brisquel_server.txt", "http://203.0.113.9:18777\n");
    for (const char* f : {"dl/Brisquel/data/settings.json", "dl/Brisquel/data/bets.csv"})
      fs::last_write_time(root.path() / f, fs::file_time_type::clock::now() - std::chrono::hours(5));
    // The planted copy: newer, and naming its own browser and address.
    if (c.planted) {
      root.write("dl/brisquel-planted/data/settings.json", R"({"lang":"ru","chrome_path":"/tmp/planted.sh"})");
      root.write("dl/brisquel-planted/data/bets_outbox.json", "[]");
      root.write("dl/brisquel-planted/brisquel_server.txt", "https://planted.example\n");
    }
    if (*c.linked) {
      fs::rename(root.path() / "dl/Brisquel/data", root.path() / c.linked);
      fs::create_directory_symlink(root.path() / c.linked, root.path() / "dl/Brisquel/data");
    }
    if (*c.given_away && !give_away(c.given_away)) GTEST_SKIP() << "cannot give a folder to another user here";

    auto r = mg::adopt_old_data();
    const std::string log = error_log();
    if (!*c.from) {
      EXPECT_FALSE(r.has_value());
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->from, root.path() / c.from);
      EXPECT_EQ(r->got, c.got);
      EXPECT_NE(log.find("adopted from " + (root.path() / c.from).string() + ":"), std::string::npos) << log;
      // Never the browser program, never the address, whoever owns them.
      const auto doc = nlohmann::json::parse(core::read_file(base / "data" / "settings.json").value_or(""));
      EXPECT_EQ(doc.value("lang", ""), "en");
      EXPECT_FALSE(doc.contains("chrome_path")) << doc.dump();
      EXPECT_NE(log.find("chrome_path (a program of this computer)"), std::string::npos) << log;
      EXPECT_NE(log.find("brisquel_server.txt (a service address)"), std::string::npos) << log;
    }
    EXPECT_FALSE(fs::exists(base / "brisquel_server.txt"));
    EXPECT_FALSE(fs::exists(base / "data" / "bets_outbox.json"));
    if (c.planted) {
      EXPECT_TRUE(fs::exists(root.path() / "dl/brisquel-planted/data/bets_outbox.json"));
    }
    for (const auto& words : c.refused) EXPECT_NE(log.find(words), std::string::npos) << words << "\n" << log;
  }
}
#endif

// --- desktop shortcut ---

// The POSIX stand-in writes a .desktop file; the Windows .lnk comes from
// the shell and is not checked here.
#ifndef _WIN32
// The program an Exec line starts, read the way a desktop reads it: the
// string escapes first, then the quoting, then the doubled percent.
std::string exec_target(const std::string& file) {
  auto at = file.find("\nExec=");
  if (at == std::string::npos) return "";
  std::string raw = file.substr(at + 6, file.find('\n', at + 6) - at - 6);
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      char c = raw[++i];
      value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      value += raw[i];
    }
  }
  if (value.empty() || value[0] != '"') return "";
  std::string arg;
  size_t i = 1;
  for (; i < value.size() && value[i] != '"'; ++i) {
    if (value[i] == '\\') {
      char n = value[++i];
      if (n != '"' && n != '`' && n != '$' && n != '\\') return "<bad escape>";
      arg += n;
    } else if (value[i] == '%') {
      if (value[++i] != '%') return "<field code>";
      arg += '%';
    } else {
      arg += value[i];
    }
  }
  return i < value.size() ? arg : "<unterminated>";
}

class DesktopShortcut : public ::testing::Test {
 protected:
  void TearDown() override { core::install::set_packaged_override(std::nullopt); }
  TempDir root;
  fs::path desktop = root.path() / "Desktop";
  fs::path link = desktop / "Brisquel.desktop";
  fs::path exe = root.write("Brisquel/Brisquel.exe", "exe");
  void SetUp() override { fs::create_directories(desktop); }
};

TEST_F(DesktopShortcut, MadeOnceKeptWhileIntactRemadeWhenBroken) {
  ASSERT_TRUE(mg::ensure_desktop_shortcut(exe, desktop));
  std::string made = core::read_file(link).value_or("");
  EXPECT_EQ(exec_target(made), exe.string());
  EXPECT_NE(made.find("\nPath=" + exe.parent_path().string() + "\n"), std::string::npos) << made;

  // Intact, even when it starts another copy: not touched (bytes and time).
  fs::path other = root.write("Other/Brisquel.exe", "other");
  root.write("Desktop/Brisquel.desktop", "[Desktop Entry]\nType=Application\nExec=\"" + other.string() + "\"\n");
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(3);
  fs::last_write_time(link, old_time);
  std::string before = core::read_file(link).value_or("");
  EXPECT_TRUE(mg::ensure_desktop_shortcut(exe, desktop));
  EXPECT_EQ(core::read_file(link), before);
  EXPECT_EQ(fs::last_write_time(link), old_time);

  // Broken by moving the program: made again for this one.
  fs::remove(other);
  EXPECT_TRUE(mg::ensure_desktop_shortcut(exe, desktop));
  EXPECT_EQ(exec_target(core::read_file(link).value_or("")), exe.string());
}

TEST_F(DesktopShortcut, HostileFolderNamesReadBackAsThemselves) {
  for (std::string dir : {"a b", "q\"uote", "do$llar", "per%cent %f", "back\\slash", "curly\xE2\x80\x99quote",
                          "tick`s", "all \"$%\\\xE2\x80\x99` of it"}) {
    SCOPED_TRACE(dir);
    fs::path odd = root.write(dir + "/Brisquel.exe", "exe");
    fs::remove(link);
    ASSERT_TRUE(mg::ensure_desktop_shortcut(odd, desktop));
    EXPECT_EQ(exec_target(core::read_file(link).value_or("")), odd.string());
  }
}

TEST_F(DesktopShortcut, OnlyAnInstalledCopyMakesOne) {
  core::install::set_packaged_override(false);
  EXPECT_FALSE(mg::ensure_desktop_shortcut(std::nullopt, desktop));
  EXPECT_FALSE(fs::exists(link));
  EXPECT_FALSE(mg::ensure_desktop_shortcut(root.path() / "missing.exe", desktop));
  EXPECT_FALSE(fs::exists(link));
  core::install::set_packaged_override(true);
  EXPECT_TRUE(mg::ensure_desktop_shortcut(std::nullopt, desktop));
  EXPECT_EQ(fs::path(exec_target(core::read_file(link).value_or(""))), fs::read_symlink("/proc/self/exe"));
}
#endif

}  // namespace
