#pragma once
// The real program on a screen of its own, against the fake service and the
// fixture casino: a fresh folder holding a copy of the executable (its data
// folder beside it), a virtual X screen, the service and the casino pages on
// loopback, and a Chromium that maps the casino's hosts to loopback. The
// program writes its window's state to a file (BRISQUEL_STATE_DUMP); the
// walk reads it and clicks and types through xdotool. Everything started
// here has the folder on its command line, and a watchdog kills all of it
// when the driver ends, however it ends.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/browser/test_browser.h"
#include "support/service/fake_service.h"
#include "support/temp_dir.h"

namespace brisquel::testing {

// One user the fake service knows.
inline constexpr const char* WALK_USER = "walker";
inline constexpr const char* WALK_PASSWORD = "right-pass";
// The table the walk's plan sits at, named as the provider's tables are.
inline constexpr const char* WALK_TABLE = "Speed Baccarat A";

// The table's own account of the money, as the room page reports it.
struct Ledger {
  int hands = 0;
  double settled = 0, pnl = 0, balance = 0;
};

class WalkRig {
 public:
  struct Options {
    std::filesystem::path exe;  // the brisquel program
    // An X display to use (by hand); empty: a virtual screen of our own.
    std::string display;
    std::string lang = "ko";
    // The game the settings name: "evo_baccarat" (the walk's table),
    // "evo_blackjack" (the casino home holds no game; the blackjack lobby
    // opens in a tab of its own, and the baccarat lobby stays reachable), or
    // "pp_blackjack" (the Pragmatic casino over HTTPS on hosts of its own;
    // its ONE tables deal by themselves).
    std::string game = "evo_baccarat";
  };
  explicit WalkRig(Options o);
  ~WalkRig();
  WalkRig(const WalkRig&) = delete;
  WalkRig& operator=(const WalkRig&) = delete;

  const std::filesystem::path& folder() const { return work_; }
  const std::string& display() const { return display_; }
  FakeService& service() { return service_; }
  Ledger ledger();
  // The program's output and its error log, for a failure's message.
  std::string logs() const;

  // Starts the program; false when it cannot be started.
  bool start_program();
  pid_t program() const { return program_; }
  // The program's exit status once it ended within `seconds`; nothing
  // while it still runs.
  std::optional<int> wait_program(double seconds);
  // The window's last written state (null before the first).
  nlohmann::json state() const;

  // Input through xdotool on this display.
  // `raise`: the program's window first comes to the front (not for a
  // pop-up menu, which lies over it).
  bool click(int x, int y, bool raise = true);
  // Two clicks `gap_ms` apart at one point, as a double click makes them.
  bool double_click(int x, int y, int gap_ms);
  // The pointer to a point; a click where it is.
  bool move(int x, int y);
  bool click_here();
  // One wheel step (button 4 up, 5 down) at a point.
  bool wheel(int x, int y, int button);
  bool type(const std::string& text);
  bool key(const std::string& keys);
  // Closes the browser tabs whose address holds `part`; how many.
  int close_tabs(const std::string& part);
  // Asks the program's window to close, as a window manager would.
  bool close_window();
  // Brings the program's window over the browser's (click does it first).
  bool raise_window();

  // Every process below the folder still alive (pid and command line).
  std::vector<std::pair<pid_t, std::string>> leftovers() const;
  // Kills them all and waits until they are gone.
  void kill_all();

 private:
  bool xdotool(const std::vector<std::string>& args);
  // Where the pointer is on the screen (nothing when the screen is gone).
  std::optional<std::pair<int, int>> pointer() const;
  // xdotool's words that bring the pointer to a point (none when it is there).
  std::vector<std::string> move_to(int x, int y) const;

  Options opt_;
  TempDir dir_{"brisquel-walk-"};
  std::filesystem::path work_ = dir_.path();
  std::string display_;
  pid_t xvfb_ = -1, program_ = -1;
  int watchdog_fd_ = -1;
  FakeService service_;
  std::unique_ptr<FixtureServer> casino_;
  // The program's environment and browser switches of the chosen game's casino.
  std::map<std::string, std::string> casino_env_;
  std::vector<std::string> casino_switches_;
  std::mutex ledger_m_;
  Ledger ledger_;
};

// The watchdog's entry: when `argv` asks for it, waits for the driver to
// end, kills what it left and answers true (the caller exits).
bool walk_watchdog_main(int argc, char** argv);

}  // namespace brisquel::testing
