// How often the program's threads wake while it sits signed in with the
// service socket up and no run started: the backend with all its service
// threads against the fake service, which runs in a child process so that
// only our own threads are counted. Wake-ups are the context switches in
// /proc/self/task/*/status over 10 s. One line per thread that woke, then:
//   idle_wakeups per_s=<wake-ups a second, all threads> threads=<count>

#include <algorithm>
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

#include "core/jsonx.h"
#include "platform/protect.h"
#include "service/api.h"
#include "service/backend.h"
#include "support/env.h"
#include "support/service/fake_service.h"
#include "support/temp_dir.h"

using namespace brisquel;
namespace fs = std::filesystem;

namespace {

constexpr double MEASURE_S = 10;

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

// The fake service in a child: answers sign-in traffic and the socket's
// auth; pongs come from the socket library. Ends when `hold` closes.
[[noreturn]] void serve(int url_out, int hold) {
  testing::FakeService fake;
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

}  // namespace

int main() {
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

  int rc = 0;
  {
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
      testing::unset_env(v);
    testing::set_env("NO_PROXY", "127.0.0.1,localhost");
    testing::unset_env("BRISQUEL_SERVER");
    testing::ScopedBase base;
    testing::TempDir keys;
    platform::set_protect_key_file(keys.path() / "protect.key");
    service::api::set_ca_file("");
    service::api::set_builtin_servers(url, testing::FakeService::unreachable_url());

    service::BackendWiring wiring;
    service::Backend::Options opt;
    auto backend = std::make_unique<service::Backend>(wiring, opt);
    backend->set_token("tok");
    backend->start_heartbeat(60);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!backend->ws_connected() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!backend->ws_connected()) {
      std::fprintf(stderr, "idle_wakeups: the socket did not come up\n");
      rc = 1;
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(2));  // sign-in traffic settles
      const auto before = tasks();
      std::this_thread::sleep_for(std::chrono::duration<double>(MEASURE_S));
      const auto after = tasks();
      long long total = 0;
      for (const auto& [tid, t] : after) {
        auto it = before.find(tid);
        const long long n = t.switches - (it == before.end() ? 0 : it->second.switches);
        total += n;
        if (n > 0) std::printf("  thread %ld (%s): %.1f/s\n", tid, t.name.c_str(), n / MEASURE_S);
      }
      // This thread's own sleep ends once; that is the measurement, not the program.
      std::printf("idle_wakeups per_s=%.2f threads=%zu\n", std::max(0.0, total - 1.0) / MEASURE_S, after.size());
    }
    backend.reset();
    platform::set_protect_key_file({});
  }
  close(hold_pipe[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return rc;
}
