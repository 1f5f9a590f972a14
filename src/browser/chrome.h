#pragma once
// The dedicated browser: its DevTools port, its profile folder in the base
// folder, and starting, finding and stopping it. Several copies of the
// program on one computer never take over each other's browser.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisquel::chrome {

inline constexpr int DEFAULT_PORT = 9222;
inline constexpr int WIN_X = 600, WIN_Y = 20, WIN_W = 900, WIN_H = 960;
inline constexpr int MIN_WIN_H = 900;

// The DevTools port every local request uses (9222 until pick_port ran).
int port();
// Sets the port (pick_port does; tests point the client at a fake endpoint).
void set_port(int p);

// base/chrome_profile, our browser's user-data folder.
std::filesystem::path profile_dir();
// data/chrome_port.txt.
std::filesystem::path port_file();

// data/chrome_stderr.txt: the standard error of the browser we started last.
std::filesystem::path stderr_file();
// The first lines a browser wrote to standard error, Chromium's log prefix
// taken off, joined by " / " and cut to a few hundred bytes.
std::string exit_reason(std::string_view err_text);
// How a launch failure starts when the browser ended at once; its reason follows ": ".
inline constexpr std::string_view EXITED_AT_START = "크롬이 시작하자마자 닫혔습니다";

// Chooses and remembers the port; never throws. The saved port is kept
// only while our own browser holds it (or nothing does); a port another
// program answers on is passed over, with a line in error.log.
int pick_port();

// 9222 + CRC-32 of the lower-cased base path mod 200.
int base_port(const std::filesystem::path& base);

// Whether something accepts TCP connections on 127.0.0.1:`p` within `timeout_s`.
bool port_in_use(int p, double timeout_s = 0.3);

// True when the DevTools port answers and our own browser holds it (a
// refusal answers false at once; a stranger's answer false, logged once).
bool is_running();

// Who holds the listening port `p`, when it is not ours: nothing when
// nothing listens or every holder is this program itself or our browser
// (one it started, or one of this user's whose command line names our
// profile folder); else a holder that is not, -1 when the listener's holder
// cannot be seen. A port answers for whoever listens on it: only its holder
// makes it our browser's. Every DevTools request of ours asks this first.
std::optional<long> port_stranger(int p);

// Full path of the browser to start, or nothing. BRISQUEL_CHROME or the
// setting "chrome_path" name it first; then the usual Chrome folders of
// Windows; then "chrome" (POSIX also "chromium", "google-chrome",
// "chromium-browser") on the search path.
std::optional<std::filesystem::path> find_chrome();

// This user's processes of our profile, and stopping them.
void kill_our_chrome();
bool profile_chrome_alive();
// The port switch of our running browser, from the process list.
std::optional<int> our_chrome_port();

struct WindowGeometry {
  int x = WIN_X, y = WIN_Y, width = WIN_W, height = WIN_H;
  bool operator==(const WindowGeometry&) const = default;
};
// The window launch opens on a screen of `width` x `height` device pixels at
// `dpi`; the defaults when any of them is not positive.
WindowGeometry window_geometry(int dpi, int width, int height);
// The same for this computer's screen.
WindowGeometry window_geometry();
// Nothing, or (window height, 900) when the window would be too short.
std::optional<std::pair<int, int>> screen_too_short();

// The arguments launch starts the browser with, in order.
std::vector<std::string> launch_args(const WindowGeometry& g, const std::string& url);

// Starts or reuses our browser; true, or std::runtime_error with the
// message the user sees. `url` defaults to the casino address. A browser
// that ends at once with words on standard error fails within a second,
// those words in the message and in data/error.log; it is never restarted
// with weaker switches on the user's behalf.
bool launch(std::optional<std::string> url = std::nullopt, bool fresh = false);

// Test-only: switches added before the address (headless, sandbox,
// host mapping) and a shorter tab-settling wait. Production never sets them.
struct LaunchHooks {
  std::vector<std::string> extra_switches;
  double settle_wait = 12.0;
};
void set_launch_hooks(LaunchHooks hooks);
LaunchHooks launch_hooks();

}  // namespace brisquel::chrome
