// Port choice, window geometry, browser lookup and the process queries,
// without a real browser.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <zlib.h>

#include "browser/chrome.h"
#include "browser/devtools.h"
#include "browser/tabs.h"
#include "browser/wallet.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "fake_endpoint.h"
#include "platform/process.h"
#include "support/browser/loopback_server.h"
#include "support/build_paths.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::HttpReply;
using testing::HttpRequest;
using chrome::json;

struct PortScope {
  ~PortScope() { chrome::set_port(chrome::DEFAULT_PORT); }
};

testing::LoopbackServer answering_browser() {
  return testing::LoopbackServer([](const HttpRequest& r) {
    if (r.path == "/json/version") return HttpReply{200, "application/json", R"({"Browser":"fake"})"};
    return HttpReply{404, "text/plain", ""};
  });
}

TEST(PickPort, SavedPortThatAnswersIsKeptAndTheFileLeftAlone) {
  testing::ScopedBase base;
  PortScope ps;
  testing::LoopbackServer browser([](const HttpRequest&) { return HttpReply{200, "application/json", "{}"}; });
  const std::string saved = "  " + std::to_string(browser.port()) + "\n";
  ASSERT_TRUE(core::atomic_write(chrome::port_file(), saved));
  EXPECT_EQ(chrome::pick_port(), browser.port());
  EXPECT_EQ(chrome::port(), browser.port());
  EXPECT_EQ(core::read_file(chrome::port_file()), saved);
}

TEST(PickPort, WithoutAUsableSavedPortTheBasePortIsWritten) {
  for (std::string saved : {"", "0", "abc", "65", "<none>"}) {
    SCOPED_TRACE(saved);
    testing::ScopedBase base;
    PortScope ps;
    if (saved != "<none>") core::atomic_write(chrome::port_file(), saved);
    const int b = chrome::base_port(config::base_dir());
    int expect = b;
    while (expect < b + 60 && chrome::port_in_use(expect)) ++expect;
    const int p = chrome::pick_port();
    EXPECT_EQ(p, expect);
    EXPECT_EQ(core::read_file(chrome::port_file()), std::to_string(p));
  }
}

TEST(PickPort, BasePortIsCrcOfTheLowerCasedPath) {
  const std::string path = "/opt/brisquel/copy";
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(path.data()), static_cast<uInt>(path.size()));
  EXPECT_EQ(chrome::base_port("/opt/Brisquel/COPY"), 9222 + static_cast<int>(crc % 200));
  for (const char* p : {"/a", "/b/c", "/tmp/x y", "/한글/폴더"}) {
    int b = chrome::base_port(p);
    EXPECT_GE(b, 9222);
    EXPECT_LE(b, 9421);
  }
}

using Listeners = std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>>;

// A listener of ours on 127.0.0.1:`p`; nothing when the port cannot be had.
std::unique_ptr<boost::asio::ip::tcp::acceptor> listen_on(boost::asio::io_context& ioc, int p) {
  auto a = std::make_unique<boost::asio::ip::tcp::acceptor>(ioc);
  boost::system::error_code ec;
  boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(p));
  a->open(ep.protocol(), ec);
#ifndef _WIN32
  // A connection of other work lingering in TIME_WAIT does not keep a
  // listener out here (on Windows the option would share a live port).
  if (!ec) a->set_option(boost::asio::socket_base::reuse_address(true), ec);
#endif
  if (!ec) a->bind(ep, ec);
  if (!ec) a->listen(16, ec);
  if (ec) return nullptr;
  return a;
}

// Makes every candidate port from `from` for `n` busy: held here where no
// one is, or already taken by a listener of other work (another browser,
// another test). Nothing when a port is neither: one bound without
// listening refuses a connection just as a free one does, so it proves
// nothing. `others` gets the ports this test does not hold.
std::optional<Listeners> busy_window(boost::asio::io_context& ioc, int from, int n, std::vector<int>& others) {
  Listeners held;
  others.clear();
  for (int p = from; p < from + n; ++p) {
    if (auto a = listen_on(ioc, p)) {
      held.push_back(std::move(a));
    } else if (chrome::port_in_use(p, 1.0)) {
      others.push_back(p);
    } else {
      return std::nullopt;
    }
  }
  return held;
}

// Other browser programs listen here and there in the range (a parallel
// test run starts several): the candidates they hold are busy too, and one
// that closes meanwhile is only a reason to look again, never a failure.
TEST(PickPort, AllCandidatesBusyTakesTheBasePort) {
  PortScope ps;
  boost::asio::io_context ioc;
  // Ten neighbours spread over the range, as other browsers would be.
  Listeners neighbours;
  for (int p = chrome::DEFAULT_PORT; neighbours.size() < 10 && p < chrome::DEFAULT_PORT + 259; p += 23)
    if (auto a = listen_on(ioc, p)) neighbours.push_back(std::move(a));
  for (int attempt = 0; attempt < 20; ++attempt) {
    testing::ScopedBase base;
    const int b = chrome::base_port(config::base_dir());
    std::vector<int> others;
    auto held = busy_window(ioc, b, 60, others);
    if (!held) continue;
    const int picked = chrome::pick_port();
    // A port another program let go of between the look and the pick.
    if (picked != b && std::find(others.begin(), others.end(), picked) != others.end()) continue;
    EXPECT_EQ(picked, b);
    return;
  }
  FAIL() << "no base folder whose sixty candidate ports could all be made busy";
}

TEST(IsRunning, RefusedAnswersFalseAtOnceAnAnswerTrue) {
  PortScope ps;
  auto browser = answering_browser();
  chrome::set_port(browser.port());
  EXPECT_TRUE(chrome::is_running());
  browser.stop();
  // Its freed port could be taken meanwhile: a port held unlistened refuses.
  chrome::set_port(testing::refused_port());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(chrome::is_running());
  // A retry would sleep 1 s twice: well under that means none happened.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.9);
}

TEST(WindowGeometry, FollowsTheScreen) {
  struct Case {
    int dpi, w, h;
    chrome::WindowGeometry g;
  };
  for (const Case& c : {Case{96, 1920, 1080, {600, 20, 900, 960}}, Case{96, 1366, 768, {600, 20, 746, 688}},
                        Case{96, 1280, 1024, {570, 20, 700, 944}}, Case{144, 1920, 1080, {570, 20, 700, 640}},
                        Case{72, 1920, 1080, {600, 20, 900, 960}}, Case{0, 0, 0, {600, 20, 900, 960}}}) {
    SCOPED_TRACE(std::to_string(c.dpi) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(chrome::window_geometry(c.dpi, c.w, c.h), c.g);
  }
  // Without a screen query the default window is tall enough.
  EXPECT_FALSE(chrome::screen_too_short());
}

TEST(Launch, ArgumentsInTheirOrder) {
  testing::ScopedBase base;
  PortScope ps;
  chrome::set_port(9333);
  auto args = chrome::launch_args({570, 20, 700, 640}, "https://casino.test");
  std::vector<std::string> want = {"--window-position=570,20",
                                   "--window-size=700,640",
                                   "--remote-debugging-port=9333",
                                   "--user-data-dir=" + (base.base() / "chrome_profile").string(),
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-session-crashed-bubble",
                                   "--disable-features=Translate",
                                   "--disable-backgrounding-occluded-windows",
                                   "--disable-renderer-backgrounding",
                                   "--disable-background-timer-throttling",
                                   "https://casino.test"};
  EXPECT_EQ(args, want);
}

TEST(FindChrome, EnvironmentThenSettingThenSearchPath) {
  testing::ScopedBase base;
  const char* old_env = std::getenv("BRISQUEL_CHROME");
  std::string old = old_env ? old_env : "";
  auto env_exe = base.dir().write("env/browser", "#!/bin/sh\n");
  auto set_exe = base.dir().write("set/browser", "#!/bin/sh\n");
  brisquel::testing::set_env("BRISQUEL_CHROME", env_exe.c_str());
  config::data_path("settings.json");  // makes the data folder
  config::Settings doc = config::Settings::object();
  doc["chrome_path"] = set_exe.string();
  config::save_settings(doc);
  EXPECT_EQ(chrome::find_chrome(), env_exe);
  brisquel::testing::set_env("BRISQUEL_CHROME", (base.base() / "missing").c_str());
  EXPECT_EQ(chrome::find_chrome(), set_exe);
  brisquel::testing::unset_env("BRISQUEL_CHROME");
  doc["chrome_path"] = "";
  config::save_settings(doc);
  auto found = chrome::find_chrome();
  if (platform::find_on_path("chromium") || platform::find_on_path("chrome")) {
    EXPECT_TRUE(found);
  }
  if (old_env) brisquel::testing::set_env("BRISQUEL_CHROME", old.c_str());
}

// A stand-in "browser": a shell whose command line carries the profile and
// port switches the way a real one does. It waits on a fifo nobody writes,
// with no child: a forked child carries the same command line until it
// starts its own program, and a slow one looked like a second browser.
struct FakeBrowserProcess {
  long pid = 0;
  fs::path fifo;
  FakeBrowserProcess(const fs::path& profile, int port) {
    fifo = fs::temp_directory_path() /
           ("brisquel-stand-in-" + std::to_string(::getpid()) + "-" + std::to_string(port));
    fs::remove(fifo);
    if (::mkfifo(fifo.c_str(), 0600) != 0) return;
    auto p = platform::spawn_detached("/bin/sh", {"-c", "exec 3<>\"$0\"; read -r line <&3", fifo.string(),
                                                  "--user-data-dir=" + profile.string(),
                                                  "--remote-debugging-port=" + std::to_string(port)});
    pid = p.value_or(0);
  }
  ~FakeBrowserProcess() {
    if (pid) platform::kill_process(pid);
    std::error_code ec;
    fs::remove(fifo, ec);
  }
};

bool gone(long pid) {
  for (int i = 0; i < 750; ++i) {  // up to 15 s: a loaded machine reaps slowly
    if (!platform::process_alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ProcessQueries, MatchOnlyOurProfileFolderAsPlainText) {
  // Brackets and an asterisk would be patterns to a wildcard match.
  testing::ScopedBase scope;  // the original base comes back at the end
  fs::path ours = scope.base() / "copy [1]*";
  config::set_base_dir(ours, scope.base());
  fs::path root = scope.base();

  FakeBrowserProcess other_copy(root / "copy [1]x" / "chrome_profile", 9400);
  FakeBrowserProcess old_profile(ours / "chrome_profile_old", 9401);
  ASSERT_TRUE(other_copy.pid && old_profile.pid);
  EXPECT_FALSE(chrome::profile_chrome_alive());
  EXPECT_FALSE(chrome::our_chrome_port());

  FakeBrowserProcess mine(ours / "chrome_profile", 9402);
  ASSERT_TRUE(mine.pid);
  EXPECT_TRUE(chrome::profile_chrome_alive());
  EXPECT_EQ(chrome::our_chrome_port(), 9402);

  chrome::kill_our_chrome();
  EXPECT_TRUE(gone(mine.pid));
  EXPECT_FALSE(chrome::profile_chrome_alive());
  EXPECT_TRUE(platform::process_alive(other_copy.pid));
  EXPECT_TRUE(platform::process_alive(old_profile.pid));
}

TEST(ProcessQueries, SpawnFailureIsReported) {
  EXPECT_FALSE(platform::spawn_detached("/nonexistent/browser", {}));
}


// Launch sequences on the fake clock: a stand-in browser that only writes
// down its arguments, a fake DevTools endpoint or a silent port.
class LaunchSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<core::FakeClock>();
    core::set_clock(clock_);
    if (const char* v = std::getenv("BRISQUEL_CHROME")) old_env_ = v;
    exe_ = base_.dir().write("fake/browser", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                                            "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
    ::chmod(exe_.c_str(), 0755);
    brisquel::testing::set_env("BRISQUEL_CHROME", exe_.c_str());
    chrome::set_launch_hooks({{"--headless=new", "--no-sandbox"}, 12.0});
  }
  void TearDown() override {
    core::set_clock(std::make_shared<core::SystemClock>());
    chrome::set_launch_hooks({});
    if (old_env_) brisquel::testing::set_env("BRISQUEL_CHROME", old_env_->c_str());
    else brisquel::testing::unset_env("BRISQUEL_CHROME");
  }
  // The arguments the stand-in browser was started with (waits for it).
  std::optional<std::vector<std::string>> started_with() {
    fs::path f = exe_.parent_path() / "args.txt";
    for (int i = 0; i < 1500 && !fs::exists(f); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto text = core::read_file(f);
    if (!text) return std::nullopt;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text->size()) {
      size_t end = text->find('\n', start);
      lines.push_back(text->substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  std::vector<std::string> expected_args(const std::string& url) {
    auto args = chrome::launch_args(chrome::window_geometry(), url);
    args.insert(args.end() - 1, {"--headless=new", "--no-sandbox"});
    return args;
  }
  std::shared_ptr<core::FakeClock> clock_;
  testing::ScopedBase base_;
  PortScope ports_;
  fs::path exe_;
  std::optional<std::string> old_env_;
};

TEST_F(LaunchSequence, OurBrowserWithASilentPortIsWaitedForThenReplaced) {
  chrome::set_port(testing::refused_port());
  FakeBrowserProcess stuck(chrome::profile_dir(), chrome::port());
  ASSERT_TRUE(stuck.pid);
  const double t0 = clock_->now();
  try {
    chrome::launch("http://casino.test/");
    FAIL() << "launched";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "크롬이 디버그 포트로 뜨지 않았습니다.");
  }
  // 30 one-second looks, 2 s after the stop, 40 half-second tests.
  EXPECT_NEAR(clock_->now() - t0, 30 + 2 + 20, 1e-6);
  EXPECT_TRUE(gone(stuck.pid));
  EXPECT_EQ(started_with(), expected_args("http://casino.test/"));
  EXPECT_TRUE(fs::is_directory(chrome::profile_dir()));
}

TEST_F(LaunchSequence, ABrowserThatRefusesToStartFailsAtOnceWithItsReason) {
  // Real time: the stand-in must really run and end while launch waits.
  core::set_clock(std::make_shared<core::SystemClock>());
  chrome::set_launch_hooks({});
  chrome::set_port(testing::refused_port());
  const std::string reason =
      "Running as root without --no-sandbox is not supported. See https://crbug.com/638180.";
  exe_ = base_.dir().write("refusing/chromium",
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                           "echo '[2207:2207:1215/195959.123456:ERROR:zygote_host_impl_linux.cc(100)] " +
                               reason + "' >&2\nexit 1\n");
  ::chmod(exe_.c_str(), 0755);
  brisquel::testing::set_env("BRISQUEL_CHROME", exe_.c_str());
  const std::string expected = std::string(chrome::EXITED_AT_START) + ": " + reason;
  const auto t0 = std::chrono::steady_clock::now();
  try {
    chrome::launch("http://casino.test/");
    ADD_FAILURE() << "launched";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), expected);
  }
  // Well before the port wait's twenty seconds ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  auto log = core::read_file(config::data_path("error.log"));
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("chrome: " + expected + "\n"), std::string::npos) << *log;
  // The refusal is the user's to settle: no weaker switch was added for them.
  auto args = started_with();
  ASSERT_TRUE(args);
  EXPECT_EQ(std::count(args->begin(), args->end(), "--no-sandbox"), 0);
}

TEST(ExitReason, FirstLinesWithoutTheLogPrefix) {
  struct Case {
    const char* err;       // what the browser wrote to standard error
    std::string expected;  // the reason shown
  } cases[] = {
      {"[1:1:1215/1.2:ERROR:zygote_host_impl_linux.cc(100)] Running as root without --no-sandbox is not supported.\n",
       "Running as root without --no-sandbox is not supported."},
      {"\n  \nfirst\r\n[9:ERROR:x.cc(1)] second\nthird\nfourth\n", "first / second / third"},
      {"[no closing bracket\n", "[no closing bracket"},
      {"", ""},
      {"\n\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(chrome::exit_reason(c.err), c.expected);
  }
  EXPECT_LE(chrome::exit_reason(std::string(5000, 'x')).size(), 400u);
}

TEST_F(LaunchSequence, NoBrowserFoundFailsWithItsMessage) {
  chrome::set_port(testing::refused_port());
  brisquel::testing::unset_env("BRISQUEL_CHROME");
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  brisquel::testing::set_env("PATH", base_.base().c_str());
  try {
    chrome::launch();
    ADD_FAILURE() << "launched";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "chrome.exe 를 찾을 수 없습니다. 크롬을 설치해 주세요.");
  }
  brisquel::testing::set_env("PATH", old_path.c_str());
}

TEST_F(LaunchSequence, RunningBrowserIsReusedOrReplacedWhenFresh) {
  testing::FakeEndpoint fake;
  std::vector<json> created;
  std::mutex m;
  fake.on_socket = [&](const HttpRequest&, testing::WsPeer& peer) {
    while (auto text = peer.read()) {
      json cmd = json::parse(*text);
      {
        std::lock_guard g(m);
        created.push_back(cmd);
      }
      peer.send(json{{"method", "Target.targetCreated"}}.dump());
      peer.send(json{{"id", cmd["id"]}, {"result", {{"targetId", "NEW"}}}}.dump());
    }
  };
  auto seen = [&] {
    std::lock_guard g(m);
    return created;
  };
  chrome::set_port(fake.server.port());

  // Pages, none of them a casino page of the program's: a casino tab of its
  // own is opened, nothing started.
  fake.set_list(json::array({fake.target_json(fake.page("A", "http://elsewhere.test/"))}));
  EXPECT_TRUE(chrome::launch("http://casino.test/start"));
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0]["params"]["url"], chrome::lobby_url());
  {
    std::lock_guard g(m);
    created.clear();
  }

  // No page at all: the start page in a new tab.
  fake.set_list(json::array());
  chrome::forget_targets_cache();
  EXPECT_TRUE(chrome::launch("http://casino.test/start"));
  auto commands = seen();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]["method"], "Target.createTarget");
  EXPECT_EQ(commands[0]["params"]["url"], "http://casino.test/start");
  EXPECT_FALSE(fs::exists(exe_.parent_path() / "args.txt"));
  auto log = core::read_file(config::data_path("chrome.log"));
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(" open_url http://casino.test/start | pages=[]\n"), std::string::npos) << *log;

  // fresh: even an answering browser is stopped and a new one started.
  FakeBrowserProcess running(chrome::profile_dir(), chrome::port());
  ASSERT_TRUE(running.pid);
  EXPECT_TRUE(chrome::launch("http://casino.test/start", true));
  EXPECT_TRUE(gone(running.pid));
  EXPECT_EQ(started_with(), expected_args("http://casino.test/start"));
}

// A program that answers on the saved port like a browser is not ours
// because it answers: only one holding the port as this user's process
// with our profile is. Otherwise nothing is sent to it, and our own browser
// starts on another port.
class OutsideInputThree : public LaunchSequence {
 protected:
  // The stand-in stranger on port `p`; its requests are written to seen().
  struct Stranger {
    long pid = 0;
    fs::path seen;
    Stranger(const fs::path& dir, int p, bool as_nobody, std::vector<std::string> extra) {
      seen = dir / ("seen-" + std::to_string(p) + ".txt");
      core::atomic_write(seen, "");
      ::chmod(dir.c_str(), 0755);
      ::chmod(seen.c_str(), 0666);
      std::vector<std::string> args = {std::to_string(p), seen.string()};
      args.insert(args.end(), extra.begin(), extra.end());
      fs::path exe = build_paths::devtools_stranger_exe;
      if (as_nobody) {
        args.insert(args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", exe.string()});
        exe = "/usr/bin/setpriv";
      }
      pid = platform::spawn_detached(exe, args).value_or(0);
    }
    ~Stranger() {
      if (pid) platform::kill_process(pid);
    }
    std::string requests() const { return core::read_file(seen).value_or("?"); }
  };
  // A port nothing listens on now.
  static int free_port() {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    return a.local_endpoint().port();
  }
};

TEST_F(OutsideInputThree, ABrowserIsOursByItsProcessNeverBecauseThePortAnswers) {
  struct Case {
    const char* name;
    bool as_nobody;     // run as another user (here: nobody)
    bool our_profile;   // its command line names our profile folder and the port
    bool ours;
  } cases[] = {
      {"a stranger answering /json/version and /json", false, false, false},
      {"another user's program naming our profile", true, true, false},
      {"our own browser", false, true, true},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_nobody && (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))) {
      std::printf("skipped: %s (needs root and setpriv)\n", c.name);
      continue;
    }
    fs::remove(config::data_path("error.log"));
    fs::remove(exe_.parent_path() / "args.txt");
    const int saved = free_port();
    std::vector<std::string> extra;
    if (c.our_profile)
      extra = {"--remote-debugging-port=" + std::to_string(saved), "--user-data-dir=" + chrome::profile_dir().string()};
    Stranger stranger(dir.path(), saved, c.as_nobody, extra);
    ASSERT_TRUE(stranger.pid);
    for (int i = 0; i < 1500 && !chrome::port_in_use(saved); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(chrome::port_in_use(saved));
    ASSERT_TRUE(core::atomic_write(chrome::port_file(), std::to_string(saved)));

    const int picked = chrome::pick_port();
    EXPECT_EQ(picked == saved, c.ours) << picked;
    EXPECT_EQ(core::read_file(chrome::port_file()), std::to_string(picked));
    chrome::set_port(saved);
    EXPECT_EQ(chrome::is_running(), c.ours);
    if (!c.ours) {
      // Open the site: our own browser starts, on a port of its own.
      try {
        chrome::launch("http://casino.test/");
        ADD_FAILURE() << "a browser that never listened was taken as started";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "크롬이 디버그 포트로 뜨지 않았습니다.");
      }
      EXPECT_NE(chrome::port(), saved);
      EXPECT_EQ(core::read_file(chrome::port_file()), std::to_string(chrome::port()));
      EXPECT_EQ(started_with(), expected_args("http://casino.test/"));
      EXPECT_EQ(stranger.requests(), "") << "nothing is sent to a stranger";
      const std::string log = core::read_file(config::data_path("error.log")).value_or("");
      EXPECT_NE(log.find("DevTools port " + std::to_string(saved) + " is held by a program that is not this "
                         "program's browser (process " + std::to_string(stranger.pid) + ")"),
                std::string::npos)
          << log;
    }
  }
}

TEST(WantedCurrency, OnlyListedCodesAreKept) {
  struct Case {
    std::optional<std::string> in, kept;
  };
  for (const Case& c : {Case{"krw", "KRW"}, Case{"EUR", "EUR"}, Case{"USDT", std::nullopt}, Case{"", std::nullopt},
                        Case{std::nullopt, std::nullopt}}) {
    chrome::set_wanted_game_currency("USD");
    chrome::set_wanted_game_currency(c.in);
    EXPECT_EQ(chrome::wanted_game_currency(), c.kept) << c.in.value_or("<none>");
  }
  EXPECT_EQ(chrome::GAME_CUR_CODES.size(), 22u);
}

}  // namespace
}  // namespace brisquel
