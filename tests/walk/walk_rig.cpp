#include "walk/walk_rig.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "blackjack/pp_bj_room.h"
#include "blackjack_evo/bj_casino_routes.h"
#include "blackjack_pp/pp_bj_entry_site.h"
#include "browser/devtools.h"
#include "core/num.h"
#include "core/fileio.h"
#include "platform/process.h"
#include "support/banker_run.h"
#include "support/build_paths.h"

extern char** environ;

namespace fs = std::filesystem;

namespace brisquel::testing {

namespace {

constexpr const char* WATCHDOG_FLAG = "--walk-watchdog";
constexpr int WATCHDOG_FD = 201;

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string unhex(const std::string& s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Processes (other than this one) whose command line holds `needle`.
std::vector<std::pair<pid_t, std::string>> holding(const std::string& needle) {
  std::vector<std::pair<pid_t, std::string>> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    // A process can end while it is read: the platform reader answers empty then.
    std::string cmd = platform::read_proc((e.path() / "cmdline").string());
    if (cmd.find(needle) == std::string::npos) continue;
    // A zombie is already gone; its parent only has not reaped it yet.
    const std::string st = platform::read_proc((e.path() / "stat").string());
    if (auto at = st.rfind(')'); at != std::string::npos && at + 2 < st.size() && st[at + 2] == 'Z') continue;
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    out.emplace_back(pid, cmd);
  }
  return out;
}

void kill_holding(const std::string& needle) {
  for (int round = 0; round < 100; ++round) {
    auto list = holding(needle);
    if (list.empty()) return;
    for (const auto& [pid, cmd] : list) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The environment with `set` applied (an empty value removes the name).
std::vector<std::string> environment(const std::map<std::string, std::string>& set) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    if (set.count(name)) continue;
    out.push_back(kv);
  }
  for (const auto& [k, v] : set)
    if (!v.empty()) out.push_back(k + "=" + v);
  return out;
}

struct Spawn {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  int out_fd = -1;        // becomes the child's standard output when >= 0
  int dup_fd = -1;        // and/or this one, as `dup_to`
  int dup_to = -1;
  std::string log;        // the child's standard output and error go here when not empty
  bool own_session = true;
};

pid_t spawn(const Spawn& s) {
  std::vector<char*> argv, envp;
  for (const auto& a : s.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : s.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!s.log.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, s.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  if (s.out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, s.out_fd, 1);
  if (s.dup_fd >= 0) posix_spawn_file_actions_adddup2(&fa, s.dup_fd, s.dup_to);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (s.own_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Waits for `pid` at most `seconds`; its exit status, or nothing.
std::optional<int> reap(pid_t pid, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int start_watchdog(const fs::path& folder) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  Spawn s;
  s.argv = {"/proc/self/exe", WATCHDOG_FLAG, hex(folder.string())};
  for (char** e = environ; *e; ++e) s.env.push_back(*e);
  s.dup_fd = fds[0];
  s.dup_to = WATCHDOG_FD;
  pid_t pid = spawn(s);
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return -1;
  }
  return fds[1];
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

double query_num(const std::string& path, const std::string& key) {
  const std::string want = key + "=";
  size_t at = path.find('?');
  while (at != std::string::npos) {
    size_t start = at + 1;
    if (path.compare(start, want.size(), want) == 0) return std::atof(path.c_str() + start + want.size());
    at = path.find('&', start);
  }
  return 0;
}

}  // namespace

bool walk_watchdog_main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], WATCHDOG_FLAG) != 0) return false;
  char c;
  while (true) {
    ssize_t n = ::read(WATCHDOG_FD, &c, 1);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  const std::string folder = unhex(argv[2]);
  kill_holding(folder);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return true;
}

WalkRig::WalkRig(Options o) : opt_(std::move(o)) {
  fs::create_directories(work_ / "app" / "data");
  fs::create_directories(work_ / "tmp");
  watchdog_fd_ = start_watchdog(work_);

  // The service: one user, every other call accepted.
  service_.on("/api/login", [](const FakeRequest& r) {
    if (r.json.value("user_id", "") == WALK_USER && r.json.value("pw", "") == WALK_PASSWORD)
      return FakeResponse::json({{"ok", true}, {"token", "walk-token"}, {"user", {{"user_id", WALK_USER}}}});
    return FakeResponse::json({{"ok", false}, {"reason", "bad_login"}});
  });
  service_.otherwise(FakeResponse::json({{"ok", true}}));
  service_.on_ws("/ws", [](FakeWsConn& c) {
    while (c.read()) {
    }
  });

  // The casino: its lobby page holds the provider's lobby, whose tables
  // deal Player by themselves once chips lie on them, and report their
  // ledger here.
  casino_ = std::make_unique<FixtureServer>(fs::path(brisquel::build_paths::fixtures_dir) / "casino");
  auto lobby = [this](const HttpRequest&) {
    std::string page = casino_->page("e2e/stake.html");
    page = replace_all(page, "+ location.search", "+ '?deal=P&dealafter=2500&chips=100,500,1K,5K&report=1'");
    page = replace_all(page, "$10.00", "₩1,000,000");
    return HttpReply{200, "text/html; charset=utf-8", page};
  };
  if (opt_.game == "evo_blackjack") {
    casino_->set_route("/", [this](const HttpRequest&) {
      return HttpReply{200, "text/html; charset=utf-8", casino_->page("bj/stake.html")};
    });
    install_bj_casino(*casino_, [] { return std::string(); });  // the table deals by itself
  } else {
    casino_->set_route("/", lobby);
  }
  if (opt_.game == "pp_blackjack") {
    // The Pragmatic pages are served over HTTPS on names of their own, which
    // the browser maps to loopback and whose certificate it trusts; the
    // program's own lobby scan trusts the same authority.
    auto& pp = site();
    entry_site().reset();
    const std::string deal = "&deal=" + core::float_repr(pp_bj_room::MIN_LEFT + 5) + "&gap=2&idle=4";
    for (const char* table : {"901", "902"}) entry_site().room_extra(table, deal);
    // The program opens the casino's root; the signed-in home sets the session.
    pp.server().on("/", FakeResponse::html(200, "<script>location.replace('/casino/home')</script>"));
    casino_switches_ = {"--host-resolver-rules=MAP * 127.0.0.1",
                        "--ignore-certificate-errors-spki-list=" + spki_hash(pp.server().cert_file().string())};
    casino_env_ = {{"BRISQUEL_STAKE_URL", pp.origin(CASINO)},
                   {"BRISQUEL_PP_WS", pp.feed_url()},
                   {"BRISQUEL_PP_CASINO", CASINO_ID},
                   {"BRISQUEL_PP_ORIGIN", pp.origin(LOBBY)},
                   {"SSL_CERT_FILE", pp.server().ca_file().string()}};
  }
  casino_->set_route("/casino/games/evolution-baccarat-lobby", lobby);
  casino_->set_route("/ledger", [this](const HttpRequest& r) {
    std::lock_guard g(ledger_m_);
    ledger_.hands = static_cast<int>(query_num(r.path, "hands"));
    ledger_.settled = query_num(r.path, "settled");
    ledger_.pnl = query_num(r.path, "pnl");
    ledger_.balance = query_num(r.path, "balance");
    return HttpReply{200, "application/json", "{}"};
  });

  // The browser the program starts: the casino's hosts on loopback, no
  // sandbox (the tests run as root), no calls home.
  std::string chromium = "chromium";
  if (auto p = platform::find_on_path("chromium")) chromium = p->string();
  std::ostringstream sh;
  sh << "#!/bin/sh\nexec '" << chromium << "' --no-sandbox --disable-gpu --disable-dev-shm-usage"
     << " --disable-background-networking --disable-component-update --disable-sync";
  if (casino_switches_.empty())
    sh << " '--host-resolver-rules=MAP " << CASINO_HOST << " 127.0.0.1, MAP " << PROVIDER_HOST << " 127.0.0.1'";
  for (const auto& sw : casino_switches_) sh << " '" << sw << "'";
  sh << " \"$@\"\n";
  core::atomic_write(work_ / "chrome", sh.str());
  fs::permissions(work_ / "chrome", fs::perms::owner_all);

  // The plan the walk runs, in the walk's language and game, so that only Stop ends the run.
  nlohmann::ordered_json settings = testing::banker_run_settings(WALK_TABLE);
  settings["lang"] = opt_.lang;
  settings["game"] = opt_.game;
  settings["bj"] = {{"table_kind", "inf"}, {"pp_one_table_id", "902"}, {"base", 1}};
  settings["ui_scale"] = 100;
  settings["ui_scale_v3"] = true;
  core::atomic_write(work_ / "app" / "data" / "settings.json", settings.dump(2));

  std::error_code ec;
  fs::copy_file(opt_.exe, work_ / "app" / "brisquel", fs::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("cannot copy the program: " + ec.message());

  display_ = opt_.display;
  if (display_.empty()) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    Spawn s;
    // The folder on its command line lets the watchdog find it too.
    s.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-fbdir", work_.string()};
    for (char** e = environ; *e; ++e) s.env.push_back(*e);
    s.dup_fd = fds[1];
    s.dup_to = 3;
    s.log = (work_ / "xvfb.log").string();
    xvfb_ = spawn(s);
    ::close(fds[1]);
    if (xvfb_ < 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start Xvfb");
    }
    std::string num;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    ::close(fds[0]);
    if (num.empty()) throw std::runtime_error("Xvfb named no display: " + read_all(work_ / "xvfb.log"));
    display_ = ":" + num;
  }
}

std::string WalkRig::logs() const {
  return "\nprogram output:\n" + core::read_file(work_ / "program.log").value_or("") + "\nerror log:\n" +
         core::read_file(work_ / "app" / "data" / "error.log").value_or("");
}

WalkRig::~WalkRig() {
  kill_all();
  if (program_ > 0) reap(program_, 5);
  if (xvfb_ > 0) reap(xvfb_, 5);
  dir_.remove();
  if (watchdog_fd_ >= 0) ::close(watchdog_fd_);
}

Ledger WalkRig::ledger() {
  std::lock_guard g(ledger_m_);
  return ledger_;
}

bool WalkRig::start_program() {
  Spawn s;
  s.argv = {(work_ / "app" / "brisquel").string()};
  std::map<std::string, std::string> env = {
      {"DISPLAY", display_},
      {"QT_QPA_PLATFORM", "xcb"},
      {"HOME", work_.string()},
      {"XDG_CONFIG_HOME", (work_ / "config").string()},
      {"XDG_RUNTIME_DIR", ""},
      // Qt's runtime folder and the browser's own scratch folders stay
      // inside ours, so they go with it.
      {"TMPDIR", (work_ / "tmp").string()},
      {"BRISQUEL_SERVER", service_.url()},
      {"VELMORA_SERVER", ""},
      {"BRISQUEL_STAKE_URL", casino_->stake_origin()},
      {"BRISQUEL_EVO_HOST", PROVIDER_HOST},
      {"BRISQUEL_CHROME", (work_ / "chrome").string()},
      {"BRISQUEL_STATE_DUMP", (work_ / "state.json").string()},
      {"BRISQUEL_QUIT_AFTER_RENDER", ""},
      {"http_proxy", ""}, {"https_proxy", ""}, {"all_proxy", ""},
      {"HTTP_PROXY", ""}, {"HTTPS_PROXY", ""}, {"ALL_PROXY", ""},
      {"NO_PROXY", "127.0.0.1,localhost"}, {"no_proxy", "127.0.0.1,localhost"},
  };
  for (const auto& [k, v] : casino_env_) env[k] = v;
  s.env = environment(env);
  s.log = (work_ / "program.log").string();
  program_ = spawn(s);
  return program_ > 0;
}

std::optional<int> WalkRig::wait_program(double seconds) {
  if (program_ <= 0) return -1;
  auto r = reap(program_, seconds);
  if (r) program_ = -1;
  return r;
}

nlohmann::json WalkRig::state() const {
  auto text = core::read_file(work_ / "state.json");
  if (!text) return nullptr;
  return nlohmann::json::parse(*text, nullptr, false);
}

bool WalkRig::xdotool(const std::vector<std::string>& args) {
  Spawn s;
  s.argv = {"xdotool"};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.env = environment({{"DISPLAY", display_}});
  s.log = (work_ / "xdotool.log").string();
  s.own_session = false;
  pid_t pid = spawn(s);
  if (pid < 0) return false;
  auto r = reap(pid, 20);
  if (!r) {
    ::kill(pid, SIGKILL);
    reap(pid, 5);
    return false;
  }
  return *r == 0;
}

std::vector<std::string> WalkRig::move_to(int x, int y) const {
  // xdotool's --sync first waits for the pointer to leave where it is and
  // gives up only after 15 s: a pointer already on the point would wait
  // that out before the click, so no move is made then.
  if (pointer() == std::make_pair(x, y)) return {};
  return {"mousemove", "--sync", std::to_string(x), std::to_string(y)};
}

bool WalkRig::click(int x, int y, bool raise) {
  if (raise) raise_window();
  auto args = move_to(x, y);
  args.insert(args.end(), {"click", "1"});
  return xdotool(args);
}

bool WalkRig::double_click(int x, int y, int gap_ms) {
  raise_window();
  auto args = move_to(x, y);
  args.insert(args.end(), {"click", "--repeat", "2", "--delay", std::to_string(gap_ms), "1"});
  return xdotool(args);
}

int WalkRig::close_tabs(const std::string& part) {
  // The port the program chose for its browser, from its data folder.
  const auto text = core::read_file(work_ / "app" / "data" / "chrome_port.txt");
  const int port = text ? std::atoi(text->c_str()) : 0;
  if (port <= 0) return 0;
  int closed = 0;
  try {
    const json list = json::parse(chrome::http_get(port, "/json/list", 4.0), nullptr, false);
    if (!list.is_array()) return 0;
    for (const auto& t : list)
      if (t.value("type", "") == "page" && t.value("url", "").find(part) != std::string::npos) {
        chrome::http_get(port, "/json/close/" + t.value("id", ""), 4.0);
        ++closed;
      }
  } catch (const std::exception&) {  // a browser gone closes nothing
  }
  return closed;
}

bool WalkRig::move(int x, int y) {
  const auto args = move_to(x, y);
  return args.empty() || xdotool(args);
}

bool WalkRig::click_here() { return xdotool({"click", "1"}); }

bool WalkRig::wheel(int x, int y, int button) {
  auto args = move_to(x, y);
  args.insert(args.end(), {"click", std::to_string(button)});
  return xdotool(args);
}

bool WalkRig::type(const std::string& text) { return xdotool({"type", "--delay", "30", "--", text}); }

bool WalkRig::key(const std::string& keys) { return xdotool({"key", "--delay", "30", keys}); }

namespace {

// A window listed a moment ago may be gone when it is asked about (a
// menu or tip the program closed): Xlib's own handler would end the walk
// for that, so its calls just fail and the window is skipped.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Runs `fn` on every viewable top-level window the program `pid` owns
// (without a window manager they are the root's children); how many.
int on_windows(const std::string& display, pid_t pid, const std::function<void(Display*, Window)>& fn) {
  static const auto installed = XSetErrorHandler(ignore_x_errors);
  (void)installed;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return 0;
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  int found = 0;
  Window root_ret, parent_ret, *kids = nullptr;
  unsigned n = 0;
  if (pid_atom != None && XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &kids, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || a.override_redirect) continue;
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* prop = nullptr;
      if (XGetWindowProperty(d, kids[i], pid_atom, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &prop) !=
              Success ||
          !prop)
        continue;
      const long owner = items ? *reinterpret_cast<long*>(prop) : 0;
      XFree(prop);
      if (owner != pid) continue;
      fn(d, kids[i]);
      ++found;
    }
    if (kids) XFree(kids);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return found;
}

}  // namespace

std::optional<std::pair<int, int>> WalkRig::pointer() const {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return std::nullopt;
  Window root, child;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  const bool on = XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
  XCloseDisplay(d);
  if (!on) return std::nullopt;
  return std::make_pair(x, y);
}

bool WalkRig::raise_window() {
  // The browser's window opens over the program's; a user would bring it
  // back to the front before clicking.
  return on_windows(display_, program_, [](Display* d, Window w) { XRaiseWindow(d, w); }) > 0;
}

bool WalkRig::close_window() {
  return on_windows(display_, program_, [](Display* d, Window w) {
           XEvent ev{};
           ev.xclient.type = ClientMessage;
           ev.xclient.window = w;
           ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
           ev.xclient.format = 32;
           ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
           ev.xclient.data.l[1] = CurrentTime;
           XSendEvent(d, w, False, NoEventMask, &ev);
         }) > 0;
}

std::vector<std::pair<pid_t, std::string>> WalkRig::leftovers() const { return holding(work_.string()); }

void WalkRig::kill_all() { kill_holding(work_.string()); }

}  // namespace brisquel::testing
