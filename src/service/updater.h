// Self-update in three stages, without scripts: start() downloads the new
// version's ZIP over https from the service, unpacks it into update_tmp and
// starts the new executable with --apply-update; apply() (in that new
// process) waits for the old one to end, backs up, installs, verifies and
// restarts, and puts the old version back when the new one vanishes or will
// not start; main_hook() at the next start repairs a lost main executable
// and removes the work folder. Every step is written to data/update.log.
// A failed step never leaves the install half-changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/install.h"

namespace brisquel::service::updater {

namespace fs = std::filesystem;

inline constexpr std::string_view TMP_NAME = "update_tmp";
inline constexpr std::string_view EXE_NAME = core::install::EXE_NAME;
inline constexpr std::string_view APPLY_FLAG = "--apply-update";
inline constexpr std::string_view BACKUP_NAME = core::install::BACKUP_NAME;
inline constexpr std::string_view OLD_INTERNAL = "old_internal";
inline constexpr double SLOW_AFTER = 8.0;            // s: a download that may be abandoned is slow after this
inline constexpr std::size_t SLOW_BYTES = 1048576;   // bytes it must have by then
inline constexpr double VERIFY_WAIT = 5.0;           // s between the copy and its check
inline constexpr double POST_LAUNCH_WAIT = 3.0;      // s between the restart and the last check
inline constexpr std::size_t BLOCK = 262144;         // bytes per read and progress step
inline constexpr std::size_t MIN_SIZE = 1048576;     // bytes: anything smaller is no program
inline constexpr double CONNECT_TIMEOUT = 30;        // s, for the connection and for each read
// What an archive may unpack to. Our largest package, the Windows one (Qt,
// ICU data, OpenSSL, fonts), is about 100 MB unpacked in a few hundred
// files and packs at about 2.5:1; the POSIX one is about a fifth of that.
inline constexpr std::uint64_t MAX_UNPACKED = 512ull << 20;  // bytes, all entries together (~5x the package)
inline constexpr std::size_t MAX_ENTRIES = 20000;            // entries (~20x the package)
inline constexpr std::uint64_t MAX_RATIO = 50;               // unpacked bytes per archive byte, whole archive
inline constexpr std::uint64_t MAX_ENTRY_RATIO = 200;        // the same for one entry above RATIO_FROM
inline constexpr std::uint64_t RATIO_FROM = 1048576;         // bytes: smaller entries may pack as they like
// What a download may bring: about three times the largest package (~40 MB
// packed). A cap the real package outgrows would strand every installed copy
// on its version, so it leaves room; it still keeps a hostile or broken
// server from filling the disk before the archive is judged.
inline constexpr std::uint64_t MAX_DOWNLOAD = 128ull << 20;  // bytes

// A download too slow to wait for; an input/output error.
class SlowDownload : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Progress = std::function<void(int percent)>;
using Done = std::function<void(bool ok, const std::string& text)>;

// What tests replace. Each empty member means the real thing.
struct Seams {
  // Copies a file over another, keeping times and permission bits; throws on
  // failure. Empty: the file system.
  std::function<void(const fs::path& from, const fs::path& to)> copy_file;
  // Starts a program; the process id or nothing. Empty: platform::spawn_process.
  std::function<std::optional<long>(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
                                    bool hidden)>
      spawn;
  // Whether the old process still runs. Empty: the process held by
  // platform::ElderProcess, so a later holder of its number is not it.
  std::function<bool(long pid)> pid_alive;
  // The running executable. Empty: platform::exe_path().
  std::function<fs::path()> own_exe;
  // Bytes a download may bring. 0: MAX_DOWNLOAD.
  std::uint64_t max_download = 0;
};
void set_seams(Seams s);

// True only in an installed copy whose folder holds Brisquel.exe and
// _internal; else the window offers the download page instead.
bool can_self_update();

// Stage 1 on a thread "updater"; returns at once. `progress` (0..100) and
// `done` are called on that thread; done(true, "") once the apply stage was
// started, done(false, why) otherwise, with no work folder left behind.
void start(std::string url, Progress progress = {}, Done done = {}, std::vector<std::string> alt_urls = {});

// The first call at start. With `<program> --apply-update <install folder>
// <pid>` it runs the apply stage and answers true: the program then exits 0
// and does nothing else. Otherwise it runs check_startup (installed copies
// only) and cleanup and answers false.
bool main_hook(const std::vector<std::string>& argv);

// Stage 2: installs the payload in this executable's folder into `base`.
// Never throws.
void apply(const fs::path& base, long pid);

// Every normal start: a program running as the backup, or missing its main
// executable, logs it; when both, a thread copies the backup back.
void check_startup();
// Every normal start: removes a leftover work folder on a thread, after the
// apply process has had time to end.
void cleanup();

// Waits until the threads of start, check_startup and cleanup have ended.
void join_workers();

// --- inner steps, open for tests ---

// `dst` filled from `url` (https only, certificates checked, 256 KiB blocks).
// Throws SlowDownload when `slow_check` is on and it is too slow, "archive
// too large: ..." when the server announces or sends more than MAX_DOWNLOAD
// (an announced size is refused before anything is written), another error
// on any other failure or when fewer than MIN_SIZE bytes arrived. A failed
// download leaves no file at `dst`.
void _download(const std::string& url, const fs::path& dst, const Progress& progress, bool slow_check);
// Each address in turn; only the last is never abandoned for slowness.
void _download_any(const std::vector<std::string>& urls, const fs::path& dst, const Progress& progress);
// Unpacks `zip` into `dir` after checking every entry name and the sizes
// the archive declares; throws "bad zip entry" or "archive too large: ..."
// (nothing unpacked), or on a damaged entry or one longer than declared.
void _unpack(const fs::path& zip, const fs::path& dir);
// Whether an archive entry name may be unpacked (no absolute path, no ".."
// segment with either separator).
bool safe_entry_name(std::string_view name);
// The first folder under `root`, each before its subfolders, holding
// Brisquel.exe and _internal.
std::optional<fs::path> _find_payload(const fs::path& root);
// Makes `dst` an exact copy of `src` (times and permission bits kept).
void _mirror(const fs::path& src, const fs::path& dst);

// The log file in use, and one line appended to it.
fs::path log_path();
void _log(const std::string& msg);
// Points the log somewhere else (the apply stage; tests). Empty: data/update.log.
void set_log_path(const fs::path& p);

}  // namespace brisquel::service::updater
