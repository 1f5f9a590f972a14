#include "support/browser/test_browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "browser/chrome.h"
#include "browser/own_tabs.h"
#include "browser/tabs.h"
#include "core/best_effort.h"
#include "core/config.h"
#include "core/fileio.h"
#include "platform/process.h"
#include "support/scaled_clock.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

extern char** environ;

namespace fs = std::filesystem;

namespace brisquel::testing {

namespace {

constexpr const char* WATCHDOG_FLAG = "--brisquel-browser-watchdog";
constexpr int WATCHDOG_FD = 200;
// A page load on two starved cores (busy loops and other browsers beside
// it) can take longer than the other waits' 30 s; only a failure waits it out.
constexpr double LOAD_DEADLINE = 90.0;

std::string profile_needle(const fs::path& root) { return "--user-data-dir=" + root.string(); }

// Starts the browser through our launcher with its polls and its settling
// pause at a tenth of their length, as every test program does it once. A
// browser slower than that shortened wait is waited for up to a minute (a
// first start on two busy cores took over 20 s). A program that chose a
// clock of its own keeps it.
void launch_quickly(const std::string& url) {
  if (!dynamic_cast<core::SystemClock*>(&core::clock())) {
    chrome::launch(url);
    return;
  }
  core::set_clock(std::make_shared<ScaledClock>(0.1));
  std::exception_ptr failed;
  try {
    chrome::launch(url);
  } catch (const std::exception&) {
    failed = std::current_exception();
  }
  core::set_clock(nullptr);
  if (failed && !TestBrowser::wait_until([] { return chrome::is_running(); }, 60)) std::rethrow_exception(failed);
}

// Kills every browser whose profile lies below the root, and waits until
// they are gone.
void kill_below(const std::string& needle) {
  for (int round = 0; round < 50; ++round) {
    auto list = platform::find_processes("chrome", needle);
    if (!list || list->empty()) return;
    for (const auto& p : *list) platform::kill_process(p.pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
}

// A browser keeps its single-instance socket in a scratch folder of the
// temporary folder, linked from its profile; a killed one leaves it there.
// Removes those of the profiles below `root` (the browsers are gone).
void remove_browser_scratch(const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != "SingletonSocket" || !it->is_symlink(ec)) continue;
    const fs::path scratch = fs::read_symlink(it->path(), ec).parent_path();
    if (!ec && scratch.filename().string().rfind("org.chromium.Chromium.", 0) == 0) fs::remove_all(scratch, ec);
    ec.clear();
  }
}

// The watchdog is this same program started with a flag: it blocks on a
// pipe whose other end only the test program holds, and when that closes
// (the program ended, however it ended) it kills the browsers and removes
// the folder. It runs before main, so gtest never starts in it.
struct WatchdogEntry {
  WatchdogEntry() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      args.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    if (args.size() < 3 || args[1] != WATCHDOG_FLAG) return;
    char c;
    while (true) {
      ssize_t n = ::read(WATCHDOG_FD, &c, 1);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      break;
    }
    kill_below(profile_needle(args[2]));
    remove_browser_scratch(args[2]);
    std::error_code ec;
    fs::remove_all(args[2], ec);
    _exit(0);
  }
} watchdog_entry;

int start_watchdog(const fs::path& root) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], WATCHDOG_FD);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // Only the folder goes on its command line, not the profile switch, so the
  // watchdog is never taken for one of the browsers it watches.
  std::string exe = "/proc/self/exe", flag = WATCHDOG_FLAG, dir = root.string();
  char* argv[] = {exe.data(), flag.data(), dir.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return -1;
  }
  return fds[1];
}

// Test browsers take their DevTools port from a range of their own, below
// the ephemeral ports and clear of the program's (9222 + 200 + its scan), so
// test programs run side by side. A port is held by a byte lock in one file
// for the life of the process: no two test programs, of this tree or of
// another on the machine, ever take the same one, and a program that dies
// gives its port back with no clean-up.
constexpr int RIG_PORT_FIRST = 20000, RIG_PORT_COUNT = 1000;

int reserve_rig_port() {
  const fs::path lock_path = fs::temp_directory_path() / "brisquel-test-devtools-ports.lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot open " + lock_path.string());
  const int start = static_cast<int>(::getpid()) % RIG_PORT_COUNT;
  for (int i = 0; i < RIG_PORT_COUNT; ++i) {
    const int slot = (start + i) % RIG_PORT_COUNT;
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = slot;
    l.l_len = 1;
#ifdef F_OFD_SETLK
    if (::fcntl(fd, F_OFD_SETLK, &l) != 0) continue;
#else
    if (::fcntl(fd, F_SETLK, &l) != 0) continue;
#endif
    const int port = RIG_PORT_FIRST + slot;
    // Ours now; still taken while an earlier holder's browser is dying, or
    // by something that is not a test program.
    if (!chrome::port_in_use(port)) return port;  // the lock stays held: fd is never closed
    l.l_type = F_UNLCK;
#ifdef F_OFD_SETLK
    ::fcntl(fd, F_OFD_SETLK, &l);
#else
    ::fcntl(fd, F_SETLK, &l);
#endif
  }
  ::close(fd);
  throw std::runtime_error("no free DevTools port for the test browser");
}

std::string content_type(const fs::path& p) {
  auto ext = p.extension().string();
  if (ext == ".js") return "application/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  return "text/html; charset=utf-8";  // pages, also those without an extension
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

TestBrowser* g_started = nullptr;

std::mutex g_extra_m;
std::vector<std::string> g_extra_switches;

// The rig's switches and then the test program's own.
std::vector<std::string> launch_switches() {
  auto all = test_browser_switches();
  std::lock_guard g(g_extra_m);
  all.insert(all.end(), g_extra_switches.begin(), g_extra_switches.end());
  return all;
}

}  // namespace

FixtureServer::FixtureServer(fs::path root) : root_(std::move(root)) {
  auto files = [this](const HttpRequest& r) {
    std::string path = r.path.substr(0, r.path.find('?'));
    LoopbackServer::HttpHandler route;
    {
      std::lock_guard g(m_);
      if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    }
    if (route) return route(r);
    if (path.find("..") != std::string::npos || path.empty() || path[0] != '/')
      return HttpReply{400, "text/plain", "bad path"};
    fs::path file = root_ / fs::u8path(path.substr(1));
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return HttpReply{404, "text/plain", "not found"};
    auto body = core::read_file(file);
    if (!body) return HttpReply{404, "text/plain", "not found"};
    std::string type = content_type(file);
    std::string text = *body;
    if (type.rfind("text/html", 0) == 0 || type == "application/javascript") {
      text = replace_all(text, "{{STAKE}}", stake_origin());
      text = replace_all(text, "{{EVO}}", evo_origin());
      text = replace_all(text, "{{DBGAME}}", db_game_origin());
    }
    return HttpReply{200, type, text};
  };
  auto sockets = [this](const HttpRequest& r, WsPeer& peer) {
    LoopbackServer::WsHandler h;
    {
      std::lock_guard g(m_);
      h = socket_;
    }
    if (h) h(r, peer);
  };
  server_ = std::make_unique<LoopbackServer>(files, sockets);
}

void FixtureServer::set_route(const std::string& path, LoopbackServer::HttpHandler handler) {
  std::lock_guard g(m_);
  routes_[path] = std::move(handler);
}

void FixtureServer::clear_routes() {
  std::lock_guard g(m_);
  routes_.clear();
}

void FixtureServer::set_socket_handler(LoopbackServer::WsHandler handler) {
  std::lock_guard g(m_);
  socket_ = std::move(handler);
}

std::string FixtureServer::stake_origin() const {
  return std::string("http://") + CASINO_HOST + ":" + std::to_string(port());
}
std::string FixtureServer::evo_origin() const {
  return std::string("http://") + PROVIDER_HOST + ":" + std::to_string(port());
}

std::string FixtureServer::db_site_origin() const {
  return std::string("http://") + DB_SITE_HOST + ":" + std::to_string(port());
}
std::string FixtureServer::db_game_origin() const {
  return std::string("http://") + DB_GAME_HOST + ":" + std::to_string(port());
}

std::string FixtureServer::page(const std::string& rel) const {
  auto body = core::read_file(root_ / fs::u8path(rel));
  if (!body) return "";
  std::string text = replace_all(*body, "{{STAKE}}", stake_origin());
  text = replace_all(text, "{{EVO}}", evo_origin());
  return replace_all(text, "{{DBGAME}}", db_game_origin());
}

std::vector<std::string> test_browser_switches() {
  return {
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-dev-shm-usage",
      std::string("--host-resolver-rules=MAP ") + CASINO_HOST + " 127.0.0.1, MAP " + PROVIDER_HOST + " 127.0.0.1, MAP " +
          DB_SITE_HOST + " 127.0.0.1, MAP " + DB_GAME_HOST + " 127.0.0.1",
  };
}

TestBrowser& TestBrowser::get() {
  static std::mutex m;
  std::lock_guard g(m);
  if (!g_started) {
    static TestBrowser* b = new TestBrowser();  // lives to the end; the exit handler stops it
    g_started = b;
    std::atexit([] {
      if (g_started) g_started->shutdown();
    });
  }
  return *g_started;
}

TestBrowser::TestBrowser() {
  std::random_device rd;
  root_ = fs::temp_directory_path() / ("brisquel-browser-" + std::to_string(rd()));
  base_ = root_ / "base";
  fs::create_directories(base_);
  watchdog_fd_ = start_watchdog(root_);
  fixtures_ = std::make_unique<FixtureServer>(fs::path(brisquel::build_paths::fixtures_dir) / "casino");
  config::set_base_dir(base_, source_resources());
  config::set_casino_hosts(fixtures_->stake_origin(), PROVIDER_HOST);
  chrome::set_launch_hooks({launch_switches(), 2.0});
  port_ = reserve_rig_port();
  chrome::set_port(port_);
  core::atomic_write(chrome::port_file(), std::to_string(port_));
  launch_quickly("about:blank");
  if (!wait_until([] { return !chrome::targets().empty(); }))
    throw std::runtime_error("the test browser shows no page");
  // A browser just started on a loaded machine can take longer to bring up
  // its first renderer than one DevTools reply may: the first test must not
  // pay for that.
  const bool answers = wait_until(
      [] {
        try {
          return chrome::Page(chrome::pick_tab()).eval("1", 60) == 1;
        } catch (const std::exception&) {
          return false;
        }
      },
      120);
  if (!answers) throw std::runtime_error("the test browser's page does not answer");
}

void TestBrowser::restore() const {
  config::set_base_dir(base_, source_resources());
  config::set_casino_hosts(fixtures_->stake_origin(), PROVIDER_HOST);
  chrome::set_launch_hooks({launch_switches(), 2.0});
  chrome::set_port(port_);
}

std::string TestBrowser::stake(const std::string& rel) const { return fixtures_->stake_origin() + "/" + rel; }
std::string TestBrowser::evo(const std::string& rel) const { return fixtures_->evo_origin() + "/" + rel; }
std::string TestBrowser::db_site(const std::string& rel) const { return fixtures_->db_site_origin() + "/" + rel; }

void TestBrowser::navigate(const std::optional<chrome::DevToolsTarget>& tab, const std::string& url) {
  chrome::Page p(tab);
  p.send("Page.navigate", {{"url", url}}, 30);
}

bool TestBrowser::wait_until(const std::function<bool()>& pred, double seconds) {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  const auto end = start + milliseconds(static_cast<int>(seconds * 1000));
  while (true) {
    chrome::forget_targets_cache();
    if (pred()) return true;
    const auto now = steady_clock::now();
    if (now >= end) return false;
    // Each look is a target list and a DevTools session in the browser, a
    // few milliseconds of its work: a wait that lasts looks half as often.
    const auto step = now - start < milliseconds(1000) ? milliseconds(50) : milliseconds(100);
    std::this_thread::sleep_for(std::min<steady_clock::duration>(step, end - now));
  }
}

std::optional<std::string> TestBrowser::new_tab(const std::string& url) {
  chrome::forget_targets_cache();
  std::set<std::string> before;
  for (const auto& t : chrome::targets()) before.insert(t.id);
  if (auto id = chrome::open_url(url)) return id;
  // A starved browser may answer after the product's own read limit: the
  // tab it was asked for still comes, and asking again would leave two.
  std::optional<chrome::DevToolsTarget> late;
  wait_until([&] {
    late = chrome::pick_tab([&](const chrome::DevToolsTarget& t) { return !before.count(t.id); });
    return late.has_value();
  }, LOAD_DEADLINE);
  if (!late) return std::nullopt;
  return late->id;
}

void TestBrowser::reset_tabs() const {
  // Always a new tab: code under test remembers tabs by their target id, and
  // a tab kept from the last test would still be "its" tab.
  auto keep = new_tab("about:blank");
  if (!keep) throw std::runtime_error("cannot open a blank tab");
  // Each page is asked once; one the last test's page opened late is asked
  // when it shows.
  std::set<std::string> asked;
  auto close_others = [&] {
    for (const auto& t : chrome::targets())
      if (t.id != *keep && asked.insert(t.id).second)
        core::best_effort([&] { chrome::http_get(port_, "/json/close/" + t.id, 4.0); });  // the user's tabs too
  };
  bool ok = wait_until([&] {
    close_others();
    auto pages = chrome::targets();
    return pages.size() == 1 && pages[0].id == *keep && chrome::all_targets().size() == 1;
  }, LOAD_DEADLINE);
  if (!ok) {
    std::string left;
    for (const auto& t : chrome::all_targets()) left += " " + t.type + ":" + t.url;
    throw std::runtime_error("tabs did not close:" + left);
  }
}

chrome::DevToolsTarget TestBrowser::open(const std::string& url, int frames) const {
  auto id = new_tab(url);
  if (!id) throw std::runtime_error("cannot open " + url);
  return loaded(*id, url, frames);
}

chrome::DevToolsTarget TestBrowser::open_as_user(const std::string& url, int frames) const {
  auto id = new_tab(url);
  if (!id) throw std::runtime_error("cannot open " + url);
  chrome::forget_own_tab(*id);
  return loaded(*id, url, frames);
}

chrome::DevToolsTarget TestBrowser::show(const std::string& url, int frames) const {
  chrome::forget_targets_cache();
  auto pages = chrome::targets();
  if (pages.size() != 1 || pages[0].url != "about:blank") return open(url, frames);
  navigate(pages[0], url);
  return loaded(pages[0].id, url, frames);
}

chrome::DevToolsTarget TestBrowser::loaded(const std::string& tab, const std::string& url, int frames) const {
  const std::optional<std::string> id = tab;
  std::optional<chrome::DevToolsTarget> found;
  bool ok = wait_until([&] {
    found = chrome::pick_tab([&](const chrome::DevToolsTarget& t) { return t.id == *id; });
    if (!found) return false;
    try {
      chrome::Page p(found);
      // A new tab shows its first about:blank document before the address
      // commits; that one is "complete" too.
      if (p.eval("location.href !== 'about:blank' && document.readyState === 'complete'") != true) return false;
    } catch (const chrome::CDPError&) {
      return false;
    }
    if (frames <= 0) return true;
    int n = 0;
    for (const auto& t : chrome::all_targets())
      if (t.type == "iframe" && t.parent_id == *id) ++n;
    return n >= frames;
  }, LOAD_DEADLINE);
  if (!ok || !found) throw std::runtime_error("page did not load: " + url);
  chrome::pick_tab([&](const chrome::DevToolsTarget& t) { return t.id == *id; }).swap(found);
  return *found;
}

void TestBrowser::shutdown() {
  kill_below(profile_needle(root_));
  remove_browser_scratch(root_);
  std::error_code ec;
  fs::remove_all(root_, ec);
  if (watchdog_fd_ >= 0) {
    ::close(watchdog_fd_);
    watchdog_fd_ = -1;
  }
}

void add_test_browser_switches(const std::vector<std::string>& extra) {
  std::lock_guard g(g_extra_m);
  g_extra_switches.insert(g_extra_switches.end(), extra.begin(), extra.end());
}

}  // namespace brisquel::testing
