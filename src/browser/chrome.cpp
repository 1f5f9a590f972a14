#include "browser/chrome.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <zlib.h>

#include "browser/devtools.h"
#include "browser/tabs.h"
#include "core/best_effort.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/error_log.h"
#include "core/fileio.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "platform/owner.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace brisquel::chrome {

namespace {

std::atomic<int> g_port{DEFAULT_PORT};

std::mutex hooks_lock;
LaunchHooks& hooks_locked() {
  static LaunchHooks h;
  return h;
}

// Paths go into command lines and process queries as UTF-8 on every system.
std::string utf8(const fs::path& p) {
  auto u8 = p.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

// The image name the Windows process query filters on: the browser we would
// start (a user may name another Chromium build), else chrome.exe. POSIX
// looks at every process and ignores it.
std::string image_name() {
#ifdef _WIN32
  if (auto exe = find_chrome()) return utf8(exe->filename());
  return "chrome.exe";
#else
  return "chrome";
#endif
}

void sleep_s(double s) { core::clock().sleep_for(core::Seconds(s)); }

// Our browser's processes: the profile switch must end where our folder
// ends, so a folder that merely starts with ours ("chrome_profile_old") is
// not taken for it.
std::vector<platform::ProcessEntry> our_processes(bool* ok = nullptr) {
  const std::string needle = "--user-data-dir=" + utf8(profile_dir());
  auto list = platform::find_processes(image_name(), needle);
  if (ok) *ok = list.has_value();
  std::vector<platform::ProcessEntry> out;
  if (!list) return out;
  for (auto& p : *list) {
    // Anyone may start a process whose command line names our folder.
    if (!platform::process_is_users(p.pid)) continue;
    const std::string& c = p.command_line;
    for (size_t at = c.find(needle); at != std::string::npos; at = c.find(needle, at + 1)) {
      size_t end = at + needle.size();
      if (end == c.size() || c[end] == ' ' || c[end] == '"' || c[end] == '/' || c[end] == '\\') {
        if (end < c.size() && (c[end] == '/' || c[end] == '\\') && end + 1 < c.size() && c[end + 1] != ' ' &&
            c[end + 1] != '"')
          continue;
        out.push_back(p);
        break;
      }
    }
  }
  return out;
}

// Browsers this program started, or found running as this user with our
// profile: a port they hold is ours without asking for the process list
// again (on Windows a query of a second or more).
std::mutex known_lock;
std::set<long>& known_locked() {
  static std::set<long> pids;
  return pids;
}
bool known(long pid) {
  std::lock_guard g(known_lock);
  return known_locked().count(pid) > 0;
}
void remember(long pid) {
  std::lock_guard g(known_lock);
  known_locked().insert(pid);
}

// Says once per port and holder that a port was passed over.
void say_not_ours(int p, long holder, std::string_view then) {
  static std::mutex m;
  static std::set<std::pair<int, long>> told;
  {
    std::lock_guard g(m);
    if (!told.insert({p, holder}).second) return;
  }
  core::log_error("chrome", "DevTools port " + std::to_string(p) + " is held by a program that is not this "
                            "program's browser (" + (holder > 0 ? "process " + std::to_string(holder) : std::string("an unknown process")) +
                            "); " + std::string(then));
}

// A port from the base upwards (at most 60) that nothing holds, other than
// `avoid`; the base itself when every one is held.
int free_port_from_base(std::optional<int> avoid = std::nullopt) {
  const int base = base_port(config::base_dir());
  for (int p = base; p < base + 60; ++p)
    if (p != avoid && !port_in_use(p)) return p;
  return base;
}

}  // namespace

std::optional<long> port_stranger(int p) {
  const auto holders = platform::listening_pids(p);
  if (!holders) return std::nullopt;  // nothing listens: nobody to send anything to
  if (holders->empty()) return -1;    // someone listens whom we cannot see: not ours
  const long self = platform::own_pid();
  std::vector<long> unknown;
  for (long pid : *holders) {
    if (pid == self) continue;  // this program itself (a stand-in in its tests)
    if (!platform::process_is_users(pid)) return pid;
    if (!known(pid)) unknown.push_back(pid);
  }
  if (unknown.empty()) return std::nullopt;
  const auto ours = our_processes();
  for (long pid : unknown) {
    if (std::none_of(ours.begin(), ours.end(), [&](const platform::ProcessEntry& e) { return e.pid == pid; }))
      return pid;
    remember(pid);
  }
  return std::nullopt;
}

int port() { return g_port.load(); }
void set_port(int p) {
  g_port.store(p);
  forget_targets_cache();
}

fs::path profile_dir() { return config::base_dir() / "chrome_profile"; }
fs::path port_file() { return config::data_path("chrome_port.txt"); }
fs::path stderr_file() { return config::data_path("chrome_stderr.txt"); }

std::string exit_reason(std::string_view err_text) {
  constexpr std::size_t kLines = 3, kBytes = 400;
  std::string out;
  std::size_t lines = 0, at = 0;
  while (at < err_text.size() && lines < kLines) {
    std::size_t end = err_text.find('\n', at);
    if (end == std::string_view::npos) end = err_text.size();
    std::string line(core::trim(err_text.substr(at, end - at)));
    at = end + 1;
    // Chromium opens each log line with "[pid:tid:time:LEVEL:file(line)] ".
    if (line.size() > 1 && line[0] == '[') {
      const auto close = line.find("] ");
      if (close != std::string::npos) line = std::string(core::trim(std::string_view(line).substr(close + 2)));
    }
    if (line.empty()) continue;
    if (!out.empty()) out += " / ";
    out += line;
    ++lines;
  }
  return core::utf8_cut(out, kBytes);
}

int base_port(const fs::path& base) {
  std::error_code ec;
  fs::path abs = fs::absolute(base, ec);
  if (ec) abs = base;
  std::string text = core::lower_ascii(utf8(abs));
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  return DEFAULT_PORT + static_cast<int>(crc % 200);
}

bool port_in_use(int p, double timeout_s) {
  namespace net = boost::asio;
  try {
    net::io_context ioc;
    net::ip::tcp::socket s(ioc);
    bool done = false;
    boost::system::error_code ec;
    s.async_connect({net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(p)},
                    [&](boost::system::error_code e) {
                      ec = e;
                      done = true;
                    });
    ioc.run_for(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(timeout_s)));
    if (!done) {
      s.close(ec);
      ioc.restart();
      ioc.run();
      return false;
    }
    return !ec;
  } catch (...) {
    return false;
  }
}

std::optional<int> our_chrome_port() {
  const std::string sw = "--remote-debugging-port=";
  for (const auto& p : our_processes()) {
    size_t at = p.command_line.find(sw);
    if (at == std::string::npos) continue;
    size_t i = at + sw.size(), j = i;
    while (j < p.command_line.size() && p.command_line[j] >= '0' && p.command_line[j] <= '9') ++j;
    if (j == i) return std::nullopt;
    auto v = core::parse_integer(p.command_line.substr(i, std::min<size_t>(j - i, 6)));
    return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
  }
  return std::nullopt;
}

int pick_port() {
  try {
    std::optional<long long> saved;
    if (auto text = core::read_file(port_file())) saved = core::parse_integer(core::trim(*text));
    // Whatever answers there is not enough: only our own browser is taken.
    if (saved && *saved > 0 && *saved < 65536 && port_in_use(static_cast<int>(*saved), 1.0)) {
      const int p = static_cast<int>(*saved);
      const auto stranger = port_stranger(p);
      if (!stranger) {
        set_port(p);
        return port();
      }
      say_not_ours(p, *stranger, "the browser will start on another port");
    }
    std::optional<int> chosen = our_chrome_port();
    if (!chosen) chosen = free_port_from_base(saved ? std::optional<int>(static_cast<int>(*saved)) : std::nullopt);
    set_port(*chosen);
    core::atomic_write(port_file(), std::to_string(*chosen));
    return *chosen;
  } catch (...) {
    return port();
  }
}

bool is_running() {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const int p = port();
    // Asked before anything is sent: a stranger's port gets no request.
    if (const auto stranger = port_stranger(p)) {
      say_not_ours(p, *stranger, "it is not used");
      return false;
    }
    try {
      http_get(p, "/json/version", 3.0);
      return true;
    } catch (const NetError& e) {
      // Nothing listens: no point waiting for it.
      if (e.kind == NetError::Kind::refused || std::string(e.what()).find("10061") != std::string::npos) return false;
    } catch (const std::exception&) {
      // not up yet: ask again
    }
    sleep_s(1.0);
  }
  return false;
}

std::optional<fs::path> find_chrome() {
  std::error_code ec;
  auto usable = [&](const fs::path& p) { return !p.empty() && fs::is_regular_file(p, ec); };
  if (const char* v = std::getenv("BRISQUEL_CHROME"); v && *v && usable(fs::u8path(v))) return fs::u8path(v);
  try {
    auto doc = config::load_settings();
    std::string named = core::jsonx::text(doc, "chrome_path", "");
    if (usable(fs::u8path(named))) return fs::u8path(named);
  } catch (const std::exception&) {
    // no usable setting: the usual places are searched
  }
  for (const char* var : {"PROGRAMFILES", "PROGRAMFILES(X86)", "LOCALAPPDATA"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    fs::path p = fs::u8path(v) / "Google" / "Chrome" / "Application" / "chrome.exe";
    if (usable(p)) return p;
  }
#ifdef _WIN32
  for (const char* name : {"chrome.exe"}) {
#else
  for (const char* name : {"chrome", "chromium", "google-chrome", "chromium-browser"}) {
#endif
    if (auto p = platform::find_on_path(name)) return p;
  }
  return std::nullopt;
}

void kill_our_chrome() {
  core::best_effort([&] {
    for (const auto& p : our_processes()) platform::kill_process(p.pid);
  });  // a process already gone needs no kill
}

bool profile_chrome_alive() {
  try {
    return !our_processes().empty();
  } catch (...) {
    return false;
  }
}

WindowGeometry window_geometry(int dpi, int width, int height) {
  WindowGeometry g;
  if (width <= 0 || height <= 0) return g;
  double scale = std::max(1.0, dpi > 0 ? dpi / 96.0 : 1.0);
  int sw = static_cast<int>(width / scale);
  int sh = static_cast<int>(height / scale);
  g.width = std::min(WIN_W, std::max(700, sw - g.x - 20));
  g.height = std::min(WIN_H, std::max(600, sh - g.y - 60));
  if (g.x + g.width > sw) g.x = std::max(0, sw - g.width - 10);
  return g;
}

WindowGeometry window_geometry() {
  auto m = platform::screen_metrics();
  if (!m) return {};
  return window_geometry(m->dpi, m->width, m->height);
}

std::optional<std::pair<int, int>> screen_too_short() {
  auto g = window_geometry();
  if (g.height < MIN_WIN_H) return std::make_pair(g.height, MIN_WIN_H);
  return std::nullopt;
}

std::vector<std::string> launch_args(const WindowGeometry& g, const std::string& url) {
  return {
      "--window-position=" + std::to_string(g.x) + "," + std::to_string(g.y),
      "--window-size=" + std::to_string(g.width) + "," + std::to_string(g.height),
      "--remote-debugging-port=" + std::to_string(port()),
      "--user-data-dir=" + utf8(profile_dir()),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-session-crashed-bubble",
      "--disable-features=Translate",
      "--disable-backgrounding-occluded-windows",
      "--disable-renderer-backgrounding",
      "--disable-background-timer-throttling",
      url,
  };
}

void set_launch_hooks(LaunchHooks hooks) {
  std::lock_guard g(hooks_lock);
  hooks_locked() = std::move(hooks);
}

LaunchHooks launch_hooks() {
  std::lock_guard g(hooks_lock);
  return hooks_locked();
}

bool launch(std::optional<std::string> url, bool fresh) {
  const std::string address = url.value_or(config::stake_url());
  const LaunchHooks hooks = launch_hooks();
  while (true) {
    if (!fresh && is_running()) {
      if (settle_stake_tab(hooks.settle_wait)) {
        close_extra_lobby_tabs();
      } else if (json_ok() && targets().empty()) {
        core::best_effort([&] { open_url(address); });  // the tab is opened again on the next check
      }
      return true;
    }
    // Another program answers on our port: our browser starts on a port of
    // its own rather than hand our pages to it.
    if (port_in_use(port())) {
      if (const auto stranger = port_stranger(port())) {
        const int other = free_port_from_base(port());
        say_not_ours(port(), *stranger, "the browser starts on port " + std::to_string(other));
        set_port(other);
        core::atomic_write(port_file(), std::to_string(other));
      }
    }
    if (!fresh && profile_chrome_alive()) {
      bool answered = false;
      for (int i = 0; i < 30 && !answered; ++i) {
        sleep_s(1.0);
        answered = is_running();
      }
      if (answered) continue;
      kill_our_chrome();
      sleep_s(2.0);
    }
    break;
  }
  if (fresh) {
    kill_our_chrome();
    sleep_s(1.0);
  }
  auto exe = find_chrome();
  if (!exe) throw std::runtime_error("chrome.exe 를 찾을 수 없습니다. 크롬을 설치해 주세요.");
  std::error_code ec;
  fs::create_directories(profile_dir(), ec);
  auto args = launch_args(window_geometry(), address);
  args.insert(args.end() - 1, hooks.extra_switches.begin(), hooks.extra_switches.end());
  const fs::path err_file = stderr_file();
  const auto pid = platform::spawn_detached(*exe, args, err_file);
  if (pid) remember(*pid);
  forget_targets_cache();
  for (int i = 0; i < 40; ++i) {
    if (is_running()) {
      sleep_s(1.0);
      close_extra_lobby_tabs();
      return true;
    }
    // Gone with words on standard error: it refused to start (as root
    // without a sandbox, a locked profile), and waiting longer shows
    // nothing more. Gone in silence may be a launcher that handed over.
    if (pid && !platform::process_alive(*pid)) {
      const std::string reason = exit_reason(core::read_file(err_file).value_or(""));
      if (!reason.empty()) {
        const std::string text = std::string(EXITED_AT_START) + ": " + reason;
        core::log_error("chrome", text);
        throw std::runtime_error(text);
      }
    }
    sleep_s(0.5);
  }
  throw std::runtime_error("크롬이 디버그 포트로 뜨지 않았습니다.");
}

}  // namespace brisquel::chrome
