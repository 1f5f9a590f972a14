// Start-up of the program. The window is not built yet: run the start-up
// steps that exist and say where things stand.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "browser/chrome.h"
#include "providers/evo_wiring.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/settings_store.h"
#include "core/sites.h"
#include "i18n/i18n.h"
#include "platform/folder_lock.h"

using namespace brisquel;

int main(int argc, char** argv) {
  // The apply stage of a self-update waits for the old process to end
  // before it touches anything, so it needs no lock of its own.
  const bool applying_update = argc > 1 && std::strcmp(argv[1], "--apply-update") == 0;
  config::fs::create_directories(config::data_dir());
  // One program per data folder: a second copy would send every queued bet
  // again and close the first one's browser in the middle of a bet.
  std::optional<platform::FolderLock> folder_lock;
  if (!applying_update) {
    folder_lock.emplace(config::data_dir());
    if (folder_lock->state() == platform::FolderLock::State::busy) {
      std::printf("Brisquel is already running from %s.\n", config::data_dir().string().c_str());
      return 0;
    }
  }
  // The one owner of the settings document; every later reader and writer
  // goes through it too.
  config::Settings s = core::settings_store().get();
  // The DevTools port is chosen once per start, then the Evolution provider
  // is wired into the dispatch.
  int port = chrome::pick_port();
  chrome::install_evolution();
  // The file is outside input: a key of the wrong type reads as its default.
  auto [site, game] = sites::normalize(core::jsonx::text(s, "site", ""), core::jsonx::text(s, "game", ""));
  i18n::I18n tr(core::jsonx::text(s, "lang", "ko"));
  std::printf("Brisquel %s: %zu settings keys in %s, %s / %s, DevTools port %d; the window is not part of this build yet.\n",
              std::string(config::VERSION).c_str(), s.size(), config::settings_file().string().c_str(),
              sites::brand(site).c_str(), tr.t(sites::game_key(game)).c_str(), port);
  // Until the window holds the program open, --stay keeps it running (and
  // its data folder taken) until its standard input ends; the start-up
  // tests run two copies side by side with it.
  if (argc > 1 && std::strcmp(argv[1], "--stay") == 0) {
    std::fflush(stdout);
    char buf[256];
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
    }
  }
  return 0;
}
