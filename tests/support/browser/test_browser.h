#pragma once
// The rig for browser tests: fixture pages from tests/fixtures/casino served
// on 127.0.0.1, and one headless Chromium per test program, started through
// our own launcher with a temporary profile. The casino host and the
// provider host both resolve to loopback, so the game frame is a different
// site from the casino page and becomes a target of its own, as on the real
// sites. The browser is killed at exit; a watchdog process kills it too when
// the test program dies without running its exit handlers.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/devtools.h"
#include "support/browser/loopback_server.h"

namespace brisquel::testing {

inline constexpr const char* CASINO_HOST = "stake.test";
inline constexpr const char* PROVIDER_HOST = "evo.test";
// The DB live game runs on a host of its own inside a page of the casino
// site that holds it (AYX, Kaiyun): two more loopback hosts.
inline constexpr const char* DB_SITE_HOST = "ayx.test";
inline constexpr const char* DB_GAME_HOST = "dbgame.test";

// Serves the files below `root`; in .html and .js files "{{STAKE}}",
// "{{EVO}}" and "{{DBGAME}}" become the casino, provider and DB game origins
// (scheme, host, port).
// A route answers one path (without query) instead of a file, and the
// socket handler takes every WebSocket opened to the server (a page's own
// sockets); both can be changed while the browser runs.
class FixtureServer {
 public:
  explicit FixtureServer(std::filesystem::path root);
  int port() const { return server_->port(); }
  std::string stake_origin() const;
  std::string evo_origin() const;
  std::string db_site_origin() const;
  std::string db_game_origin() const;
  // The text of a fixture file with the origins filled in ("" when missing).
  std::string page(const std::string& rel) const;
  LoopbackServer& server() { return *server_; }

  void set_route(const std::string& path, LoopbackServer::HttpHandler handler);
  void clear_routes();
  void set_socket_handler(LoopbackServer::WsHandler handler);

 private:
  std::filesystem::path root_;
  std::mutex m_;
  std::map<std::string, LoopbackServer::HttpHandler> routes_;
  LoopbackServer::WsHandler socket_;
  std::unique_ptr<LoopbackServer> server_;
};

// The switches tests add to the launcher: headless, no sandbox (root), no
// background network, and the host mapping to loopback.
std::vector<std::string> test_browser_switches();

class TestBrowser {
 public:
  // Starts the rig once per program; throws std::runtime_error when the
  // browser does not come up.
  static TestBrowser& get();

  FixtureServer& fixtures() { return *fixtures_; }
  // Casino / provider address of a fixture path ("tabs/plain.html").
  std::string stake(const std::string& rel) const;
  std::string evo(const std::string& rel) const;
  // DB site page address of a fixture path.
  std::string db_site(const std::string& rel) const;
  // The folder everything of this program's browsers lives below.
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& base() const { return base_; }
  int port() const { return port_; }

  // Points config and the client back at the shared browser (after a test
  // changed the base folder or the port).
  void restore() const;
  // Closes every tab and leaves one about:blank page.
  void reset_tabs() const;
  // Opens `url` in a new tab, waits until the document is complete and, when
  // `frames` > 0, until that many provider frame targets exist. Its target.
  chrome::DevToolsTarget open(const std::string& url, int frames = 0) const;
  // The same as a tab the user opened: the program never took part in it
  // (open() stands for a tab the program opened itself).
  chrome::DevToolsTarget open_as_user(const std::string& url, int frames = 0) const;
  // The same in the blank tab reset_tabs() left, when that is the only tab
  // (a new tab otherwise): one tab fewer for the browser to make and close,
  // and the target id is still one no test has seen.
  chrome::DevToolsTarget show(const std::string& url, int frames = 0) const;
  // Sends `tab` to `url`, a new document in that tab. The browser answers
  // once the navigation has started, which a loaded machine can hold up
  // for longer than an ordinary DevTools call may take.
  static void navigate(const std::optional<chrome::DevToolsTarget>& tab, const std::string& url);
  // Waits until `pred` holds (polling every 50 ms, every 100 ms after the
  // first second); false after `seconds`
  // (by default long enough for a loaded machine's browser).
  static bool wait_until(const std::function<bool()>& pred, double seconds = 30.0);
  // A new tab on `url`: its target id, or nothing when none came.
  static std::optional<std::string> new_tab(const std::string& url);

  // Kills every browser below root() (the exit handler calls it).
  void shutdown();

 private:
  TestBrowser();
  // Waits until tab `id` holds a complete document other than about:blank
  // and, when `frames` > 0, that many provider frame targets.
  chrome::DevToolsTarget loaded(const std::string& id, const std::string& url, int frames) const;
  std::filesystem::path root_, base_;
  std::unique_ptr<FixtureServer> fixtures_;
  int port_ = 0;
  int watchdog_fd_ = -1;
};

// Switches a test program adds to its shared browser, given before the
// first TestBrowser::get() (later ones count from the next restore()). A
// repeated switch overrides the rig's own value.
void add_test_browser_switches(const std::vector<std::string>& extra);

}  // namespace brisquel::testing
