// Start-up of the program: the application and its fonts, the start-up
// steps that come before any window (one program per data folder, the
// browser's DevTools port), then the one window and the UI loop.
//   BRISQUEL_QUIT_AFTER_RENDER=1  closes the window after its first render
//                                 (start-up tests only)
//   BRISQUEL_STATE_DUMP=<file>    writes the window's state and visible
//                                 widgets there five times a second, for a
//                                 driver outside the process (the window
//                                 walk, scripts/try-window)
//   BRISQUEL_CLOSING_WAIT=<s>     how long a start waits for a copy that is
//                                 closing (start-up tests only)

#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/error_hook.h"
#include "app/kit/kit.h"
#include "app/kit/ui_theme.h"
#include "app/screens/screens.h"
#include "app/start_notices.h"
#include "app/state_dump.h"
#include "app/velmora.h"
#include "browser/chrome.h"
#include "providers/evo_wiring.h"
#include "providers/pp_adapter.h"
#include "blackjack/bj_adapter.h"
#include "blackjack/pp_bj_adapter.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/error_log.h"
#include "core/jsonx.h"
#include "core/migrate.h"
#include "core/settings_store.h"
#include "core/sites.h"
#include "providers/db_adapter.h"
#include "i18n/i18n.h"
#include "platform/folder_lock.h"
#include "service/backend_api.h"
#include "service/updater.h"

using namespace brisquel;

namespace {

// How long a start waits for a copy that is closing to end (longer than that
// copy's own last-resort end); BRISQUEL_CLOSING_WAIT=<s> sets it for tests.
double closing_wait() {
  if (const char* v = std::getenv("BRISQUEL_CLOSING_WAIT"); v && *v) return std::atof(v);
  return 15;
}

bool quit_after_render() {
  const char* v = std::getenv("BRISQUEL_QUIT_AFTER_RENDER");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // First: a process started to apply an update does that and nothing else
  // (exit 0). It waits for the old process to end before it touches
  // anything, and never waits on the data-folder lock that process holds.
  if (service::updater::main_hook(std::vector<std::string>(argv, argv + argc))) return 0;
  app::BrisquelApplication qapp(argc, argv);
  // Fonts before any window.
  kit::register_fonts();

  const auto user_lang = [] {
    std::string lang = core::jsonx::text(core::settings_store().get(), "lang", "");
    return lang.empty() ? app::_first_lang() : lang;
  };
  // A folder that takes no files (read-only, a file in its place, a full
  // disk) could keep no journal and no folder lock: nothing starts on it.
  if (!app::data_folder_usable(config::data_dir(), user_lang, quit_after_render())) return 1;
  // One program per data folder: a second copy would send every queued bet
  // again and close the first one's browser in the middle of a bet.
  platform::FolderLock folder_lock(config::data_dir());
  // A copy whose window has closed is only ending: wait for it rather than
  // leave the user with no window at all.
  auto closing = [] { return platform::FolderLock::is_free(config::data_dir(), platform::FolderLock::WINDOW_FILE); };
  if (folder_lock.state() == platform::FolderLock::State::busy && closing()) folder_lock.wait_for(closing_wait());
  if (folder_lock.state() == platform::FolderLock::State::busy) {
    const bool ending = closing();
    std::printf(ending ? "Brisquel is still closing in %s; try again in a moment.\n" : "Brisquel is already running from %s.\n",
                config::data_dir().string().c_str());
    std::fflush(stdout);
    app::tell_folder_busy(config::data_dir(), ending, i18n::I18n(user_lang()), quit_after_render());
    return 0;
  }
  // Held while the window is open (see `closing` above).
  std::optional<platform::FolderLock> window_lock;
  window_lock.emplace(config::data_dir(), platform::FolderLock::WINDOW_FILE);

  // Older copies' files come in before anything reads the data folder. One
  // guarded block: a failed adoption skips the port choice too, and the
  // built-in DevTools port stays.
  int port = 9222;
  try {
    core::migrate::adopt_old_data();
    try {
      port = chrome::pick_port();
    } catch (...) {  // the built-in port serves
    }
  } catch (...) {
  }
  // Made or repaired beside the window's start; it touches no program state.
  std::jthread shortcut([] { core::migrate::ensure_desktop_shortcut(); });
  chrome::install_evolution();
  pp_adapter::install();
  service::set_chrome_lookup([]() -> std::optional<std::string> {
    auto path = chrome::find_chrome();
    return path ? std::optional<std::string>(path->string()) : std::nullopt;
  });
  db_adapter::install();
  blackjack::wire_evo_bj();
  blackjack::wire_pp_bj();

  const config::Settings s = core::settings_store().get();
  auto [site, game] = sites::normalize(core::jsonx::text(s, "site", ""), core::jsonx::text(s, "game", ""));
  std::printf("Brisquel %s: %zu settings keys in %s, %s, %zu message tables, DevTools port %d.\n",
              std::string(config::VERSION).c_str(), s.size(), config::settings_file().string().c_str(),
              sites::brand(site).c_str(), i18n::strings().size(), port);
  std::fflush(stdout);

  int rc = 0;
  {
    std::unique_ptr<service::BackendApi> backend = service::make_backend();
    core::StopEvent done;
    std::thread watchdog;
    {
      app::Brisquel::Options options;
      options.backend = backend.get();
      app::Brisquel window(options);
      screens::install_screens(window);
      if (const char* dump = std::getenv("BRISQUEL_STATE_DUMP"); dump && *dump)
        app::install_state_dump(window, config::fs::u8path(dump));
      window.show();
      app::show_start_notices(window, window.i18n(),
                              [b = backend.get()](const nlohmann::json& r) { return b->keep_record(r); });
      if (quit_after_render()) QTimer::singleShot(0, &window, &QWidget::close);
      rc = qapp.exec();
      window_lock.reset();  // from here on a new start waits for this one to end
      // A run is not stopped before the window closes; the backend's end
      // stops the engine and saves the bet queue. The screens first wait for
      // the run calls still on their workers. Should a stuck browser call
      // hold either up, the process ends anyway after a while.
      watchdog = std::thread([&done] {
        if (done.wait_for(core::Seconds(10))) return;
        try {
          core::log_error("shutdown", "the program did not end within 10 s of its window closing; ended forcibly");
        } catch (...) {
        }
        std::_Exit(0);
      });
    }
    backend.reset();
    done.set();
    watchdog.join();
  }
  return rc;
}
