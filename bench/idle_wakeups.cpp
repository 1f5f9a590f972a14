// How often the program wakes while it sits idle: the whole program as
// main() builds it (the window on the offscreen platform, every screen, the
// backend with its service threads and the casino wiring) against the fake
// service, which runs in a child process so that only the program's own
// threads are counted. Measured twice: at the sign-in screen, then signed
// in on the main screen with no run started and no browser. Wake-ups are the
// context switches of every thread of the process (/proc/self/task/*/status)
// over 10 s while the Qt event loop runs. One line per thread that woke,
// then per stage:
//   idle_wakeups stage=<sign_in|signed_in> per_s=<wake-ups a second, all threads> threads=<count>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "app/error_hook.h"
#include "app/kit/round_widgets.h"
#include "app/kit/ui_theme.h"
#include "app/screens/screens.h"
#include "app/screens/sign_in.h"
#include "app/velmora.h"
#include "blackjack/bj_adapter.h"
#include "blackjack/pp_bj_adapter.h"
#include "browser/chrome.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/settings_store.h"
#include "platform/protect.h"
#include "providers/db_adapter.h"
#include "providers/evo_wiring.h"
#include "providers/pp_adapter.h"
#include "service/api.h"
#include "service/backend_api.h"
#include "support/env.h"
#include "support/service/fake_service.h"
#include "data_folder.h"

using namespace brisquel;
namespace fs = std::filesystem;

namespace {

constexpr int MEASURE_MS = 10000;

struct Task {
  std::string name;
  long long switches = 0;
};

// Every thread of this process: its name and context switches so far.
std::map<long, Task> tasks() {
  std::map<long, Task> out;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    Task t;
    std::ifstream status(e.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) t.name = line.substr(line.find_first_not_of(" \t", 5));
      const auto colon = line.find(':');
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        t.switches += std::stoll(line.substr(colon + 1));
    }
    out[std::stol(e.path().filename().string())] = t;
  }
  return out;
}

// The fake service in a child: sign-in, the settings pull, heartbeat, team
// status and the socket's auth; pongs come from the socket library. Ends
// when `hold` closes.
[[noreturn]] void serve(int url_out, int hold) {
  testing::FakeService fake;
  fake.on("/api/login", testing::FakeResponse::json({{"ok", true},
                                                     {"token", "tok-1"},
                                                     {"user", {{"user_id", "kim"}}},
                                                     {"picks", nlohmann::json::array()}}));
  fake.on("/api/settings/get", testing::FakeResponse::json({{"ok", true}, {"data", "{}"}}));
  fake.on("/api/heartbeat", testing::FakeResponse::json({{"ok", true}}));
  fake.on("/api/team/status", testing::FakeResponse::json({{"ok", true}, {"team", nullptr}}));
  fake.on_ws("/ws", [](testing::FakeWsConn& c) {
    while (auto m = c.read()) {
      if (core::jsonx::text(core::jsonx::parse(*m), "t") == "auth") c.write(R"({"t":"auth","ok":true})");
    }
  });
  const std::string url = fake.url() + "\n";
  if (write(url_out, url.data(), url.size()) < 0) _exit(1);
  close(url_out);
  char b;
  while (read(hold, &b, 1) > 0) {
  }
  _exit(0);
}

// Runs the event loop for `ms` (the program's own loop, its timers firing).
void run_loop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Counts every thread's wake-ups over the measure with the loop running.
void measure(const char* stage) {
  run_loop(2000);  // what the last step started settles
  const auto before = tasks();
  QElapsedTimer clock;
  clock.start();
  run_loop(MEASURE_MS);
  const auto after = tasks();
  const double secs = clock.nsecsElapsed() / 1e9;
  long long total = 0;
  for (const auto& [tid, t] : after) {
    auto it = before.find(tid);
    const long long n = t.switches - (it == before.end() ? 0 : it->second.switches);
    total += n;
    if (n > 0) std::printf("  %s thread %ld (%s): %.1f/s\n", stage, tid, t.name.c_str(), n / secs);
  }
  std::printf("idle_wakeups stage=%s per_s=%.2f threads=%zu\n", stage, total / secs, after.size());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int url_pipe[2], hold_pipe[2];
  if (pipe(url_pipe) != 0 || pipe(hold_pipe) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(url_pipe[0]);
    close(hold_pipe[1]);
    serve(url_pipe[1], hold_pipe[0]);
  }
  close(url_pipe[1]);
  close(hold_pipe[0]);
  std::string url;
  for (char c; read(url_pipe[0], &c, 1) == 1 && c != '\n';) url.push_back(c);
  close(url_pipe[0]);
  if (url.empty()) return 1;

  for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    testing::unset_env(v);
  testing::set_env("NO_PROXY", "127.0.0.1,localhost");
  testing::unset_env("BRISQUEL_SERVER");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  int rc = 0;
  {
    app::BrisquelApplication qapp(argc, argv);
    kit::register_fonts();
    bench::DataFolder data;
    core::settings_store().reload();
    platform::set_protect_key_file(data.path() / "protect.key");
    service::api::set_ca_file("");
    service::api::set_builtin_servers(url, testing::FakeService::unreachable_url());
    // The casino wiring main() installs: no browser is started by any of it.
    chrome::install_evolution();
    pp_adapter::install();
    db_adapter::install();
    blackjack::wire_evo_bj();
    blackjack::wire_pp_bj();

    std::unique_ptr<service::BackendApi> backend = service::make_backend();
    {
      app::Brisquel::Options options;
      options.backend = backend.get();
      app::Brisquel window(options);
      screens::install_screens(window);
      window.show();
      measure("sign_in");

      auto& si = screens::SignIn::of(window);
      if (!si._id_var || !si._pw_var) {
        std::fprintf(stderr, "idle_wakeups: no sign-in form\n");
        rc = 1;
      } else {
        si._id_var->setText("kim");
        si._pw_var->setText("pw");
        si._do_login();
        for (int i = 0; i < 300 && window.state().state_name == "LOGIN"; ++i) run_loop(50);
        if (window.state().state_name != "MAIN") {
          std::fprintf(stderr, "idle_wakeups: not signed in (screen %s)\n", window.state().state_name.c_str());
          rc = 1;
        } else {
          run_loop(3000);  // the sign-in's traffic and the socket settle
          measure("signed_in");
        }
      }
      window.close();
    }
    backend.reset();
    platform::set_protect_key_file({});
  }
  close(hold_pipe[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return rc;
}
