// Stands in for the installed program in self-update tests; copied into a
// temporary install as Brisquel.exe.
//   --apply-update <base> <pid>        the apply stage, as the program runs it
//                                      (its process id in <base>/apply.pid)
//   --probe-update <url> <ca file>     an "old program": updates from <url>
//                                      (trusting <ca file>), exits after done
//   anything else                      writes ran.json beside itself: its
//                                      arguments, working folder, process id
//                                      and the _internal it sees; then exits

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "platform/os.h"
#include "platform/process.h"
#include "service/api.h"
#include "service/updater.h"

namespace fs = std::filesystem;
using namespace brisquel;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 4 && args[1] == "--probe-update") {
    service::api::set_ca_file(args[3]);
    std::promise<bool> done;
    service::updater::start(args[2], {}, [&](bool ok, const std::string&) { done.set_value(ok); });
    bool ok = done.get_future().get();
    service::updater::join_workers();
    return ok ? 0 : 1;
  }
  if (args.size() >= 4 && args[1] == service::updater::APPLY_FLAG) {
    // Its number, for a test that waits for it to end.
    core::atomic_write(fs::u8path(args[2]) / "apply.pid", std::to_string(platform::own_pid()));
  }
  if (service::updater::main_hook(args)) return 0;
  fs::path dir = platform::exe_dir();
  nlohmann::json internal = nlohmann::json::object();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir / "_internal", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string rel = it->path().lexically_relative(dir / "_internal").generic_string();
    internal[rel] = it->file_size() < 4096 ? core::read_file(it->path()).value_or("") : "<large>";
  }
  nlohmann::json rec = {{"args", std::vector<std::string>(args.begin() + 1, args.end())},
                        {"cwd", fs::current_path(ec).string()},
                        {"pid", platform::own_pid()},
                        {"internal", internal}};
  core::atomic_write(dir / "ran.json", rec.dump());
  return 0;
}
