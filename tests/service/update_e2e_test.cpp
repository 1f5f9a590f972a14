// The whole update with real processes: an "old program" in a temporary
// install downloads from the fake service and exits, the new executable
// applies itself, and the restarted program runs from the install folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "platform/process.h"
#include "support/env.h"
#include "support/service/fake_service.h"
#include "support/service/zip_maker.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

namespace fs = std::filesystem;
using namespace brisquel;
using namespace brisquel::testing;

namespace {

std::string text(const fs::path& p) { return core::read_file(p).value_or(""); }

// Waits (real time) until `ready` holds; false after `seconds`.
template <class F>
bool wait_until(F ready, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::vector<std::string> lines_without_time(const std::string& all) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    out.push_back(all.substr(start + 20, end - start - 20));
    start = end + 1;
  }
  return out;
}

TEST(UpdateApply, OldProgramUpdatesItselfFromTheService) {
  for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    brisquel::testing::unset_env(v);
  TempDir root;
  fs::path install = root.path() / "Brisquel";
  std::string old_exe = text(brisquel::build_paths::update_probe_exe);
  ASSERT_FALSE(old_exe.empty());
  std::string new_exe = old_exe + "\n-- new version --\n";  // runs the same, differs byte for byte
  root.write("Brisquel/Brisquel.exe", old_exe);
  fs::permissions(install / "Brisquel.exe", fs::perms(0755), fs::perm_options::replace);
  root.write("Brisquel/_internal/version.txt", "old");
  root.write("Brisquel/_internal/old_only.txt", "gone after the update");

  FakeService svc{FakeService::Options{true}};
  svc.on("/download/exe", FakeResponse::bytes(make_payload_zip("Brisquel-1.0.169/", new_exe, {{"version.txt", "new"}})));

  auto old_pid = platform::spawn_process(install / "Brisquel.exe",
                                         {"--probe-update", svc.url() + "/download/exe", svc.ca_file().string()},
                                         install, true);
  ASSERT_TRUE(old_pid);
  fs::path ran = install / "ran.json";
  fs::path log = install / "data" / "update.log";
  ASSERT_TRUE(wait_until([&] { return fs::exists(ran) && text(log).find("relaunch ok") != std::string::npos; }, 60))
      << text(log);

  auto rec = nlohmann::json::parse(text(ran));
  EXPECT_EQ(rec["args"], nlohmann::json::array());
  EXPECT_EQ(rec["cwd"], install.string());
  EXPECT_EQ(rec["internal"], (nlohmann::json{{"version.txt", "new"}, {"filler.bin", "<large>"}}));
  EXPECT_EQ(text(install / "Brisquel.exe"), new_exe);
  EXPECT_EQ(text(install / "Brisquel_backup.exe"), old_exe);
  EXPECT_FALSE(fs::exists(install / "_internal" / "old_only.txt"));

  auto lines = lines_without_time(text(log));
  std::vector<std::string> expected{"download " + svc.url() + "/download/exe",
                                    "apply via " + (install / "update_tmp" / "x" / "Brisquel-1.0.169" / "Brisquel.exe").string(),
                                    "apply start base=" + install.string() + " pid=" + std::to_string(*old_pid),
                                    "backup exe ok",
                                    "backup _internal ok",
                                    "apply copied (exe " + std::to_string(new_exe.size()) + " bytes)",
                                    "apply ok (verified after 5s)",
                                    "relaunch ok " + (install / "Brisquel.exe").string()};
  ASSERT_EQ(lines.size(), expected.size()) << text(log);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];

  // Every process of the chain ends on its own: the apply stage 3 s after
  // the restart, the restarted program once it has written ran.json, even
  // with its clean-up of the work folder just begun. One left running would
  // also hold this program's output open (under Wine a child keeps its
  // parent's standard error), so a test runner waits on it for ever.
  const std::vector<std::pair<std::string, long>> chain{
      {"old program", *old_pid},
      {"apply stage", std::atol(text(install / "apply.pid").c_str())},
      {"restarted program", rec["pid"].get<long>()}};
  for (const auto& [what, pid] : chain) {
    ASSERT_GT(pid, 0) << what;
    const bool ended = wait_until([pid = pid] { return !platform::process_alive(pid); }, 40);
    EXPECT_TRUE(ended) << "the " << what << " (" << pid << ") still runs";
    if (!ended) platform::kill_process(pid);
  }
  EXPECT_TRUE(wait_until([&] {
    auto procs = platform::find_processes("", install.string());
    return procs && procs->empty();
  }, 20));
}

TEST(UpdateApply, ProgramInApplyModeExitsZeroAndLogsThere) {
  TempDir root;
  auto code = platform::run_hidden(brisquel::build_paths::brisquel_exe, {"--apply-update", root.path().string(), "999999999"}, {}, 60000);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  std::string log = text(root.path() / "data" / "update.log");
  EXPECT_NE(log.find(" apply start base=" + root.path().string() + " pid=999999999"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(root.path() / "Brisquel.exe"));
}

}  // namespace
