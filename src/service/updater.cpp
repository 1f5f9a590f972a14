/*
 * Replaces an installed program with a downloaded release, using two processes. In the running
 * one, start() has a worker thread download, unpack and find the payload, then spawn the new exe
 * from the temporary folder with APPLY_FLAG. In that second process main_hook() hands over to
 * apply(), which waits for the old program, backs it up, copies, verifies and relaunches, with
 * _restore() as the way back. On an ordinary start main_hook() instead looks for a lost exe and
 * clears the temporary folder. Workers owns the threads, and the seams and the log path are shared
 * under their own locks.
 */
#include "service/updater.h"

#include <curl/curl.h>
#include <minizip/unzip.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/text.h"
#include "platform/os.h"
#include "platform/process.h"
#include "service/api.h"

namespace brisquel::service::updater {

namespace {

// u8string() yields char8_t in C++20, so the bytes are copied over into a plain string.
std::string utf8(const fs::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Text past 511 characters is cut. The arguments go through C varargs, so they must match the
// format exactly and strings need c_str().
std::string fmt(const char* f, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, f, args...);
  return buf;
}

std::runtime_error too_large(const std::string& why) { return std::runtime_error("archive too large: " + why); }

// An error for the log: its kind and its text.
std::string describe(const std::exception& e) {
  // SlowDownload is tested first so that it keeps its own name. fs::filesystem_error derives from
  // std::system_error, so failed file operations are logged as OSError.
  const char* kind = "Error";
  if (dynamic_cast<const SlowDownload*>(&e)) kind = "SlowDownload";
  else if (dynamic_cast<const std::system_error*>(&e)) kind = "OSError";
  return std::string(kind) + ": " + e.what();
}

std::mutex seams_lock;
Seams seams_locked;
// Hands out a copy, so callers run the hooks without holding the lock, and a set_seams() in
// between does not change a call already under way.
Seams seams() {
  std::lock_guard g(seams_lock);
  return seams_locked;
}

std::mutex log_lock;
fs::path log_override;

// The threads of this module; a stop event ends their waits at exit.
struct Workers {
  core::StopEvent stop;
  std::mutex m;
  std::vector<std::jthread> threads;
  // Stop comes before join, otherwise exit would sit through the full sleeps of the workers.
  ~Workers() {
    stop.set();
    join();
  }
  // The name is kept as a bare pointer and must outlive the thread, as a literal does. An
  // exception that leaves fn ends the whole process.
  void run(const char* name, std::function<void()> fn) {
    std::lock_guard g(m);
    threads.emplace_back([name, fn = std::move(fn)] {
#ifndef _WIN32
      // Linux takes at most 15 characters here and leaves the name unchanged if it is longer;
      // "update-selfheal" is exactly 15.
      pthread_setname_np(pthread_self(), name);
#else
      (void)name;
#endif
      fn();
    });
  }
  // The threads are swapped out under the lock but joined outside it, so run() is not blocked
  // meanwhile. A thread added after the swap is not waited for by this call.
  void join() {
    std::vector<std::jthread> done;
    {
      std::lock_guard g(m);
      done.swap(threads);
    }
    done.clear();  // joins
  }
};
Workers& workers() {
  static Workers w;
  return w;
}

// The wait also ends when the workers' stop event is set; cleanup() takes a true result as the
// sign to give up.
bool sleep_s(double s) { return core::clock().sleep_for(core::Seconds(s), &workers().stop); }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void default_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!platform::copy_file_over(from, to, ec)) throw fs::filesystem_error("cannot copy file", from, to, ec);
}

void copy_one(const fs::path& from, const fs::path& to) {
  auto s = seams();
  if (s.copy_file) s.copy_file(from, to);
  else default_copy(from, to);
}

// Writes `to` as a temporary file beside it, then renames it into place in
// one step: a stage that dies mid-copy never leaves half a program.
void replace_file(const fs::path& from, const fs::path& to) {
  fs::path tmp = to;
  // Beside the target means on the same file system, which the rename needs.
  tmp += ".new";
  try {
    copy_one(from, tmp);
    fs::rename(tmp, to);
  } catch (...) {
    std::error_code ec;
    // Uses an error code so that a failed removal cannot replace the exception being passed on.
    fs::remove(tmp, ec);
    throw;
  }
}

// Runs fn at least once and passes on the error of the last attempt. With tries = 3 and wait = 1,
// an fn that fails at once is tried at 0, 1 and 2 s, and the error leaves at 3 s. A stop event
// shortens the pauses but does not end the attempts.
void _retry(const std::function<void()>& fn, int tries, double wait = 1.0) {
  for (int i = 1;; ++i) {
    try {
      fn();
      return;
    } catch (...) {
      sleep_s(wait);  // also after the last attempt
      if (i >= tries) throw;
    }
  }
}

// Whether the old program (process `pid`) still runs, asked again at each
// call. The process is held from the first call on, so a later process that
// gets its number is never taken for it.
std::function<bool()> _old_program_alive(long pid) {
  if (auto s = seams(); s.pid_alive) return [f = s.pid_alive, pid] { return f(pid); };
  // std::function copies its target, so the hold on the process is shared: it lasts until the last
  // copy of the returned function is gone.
  auto old = std::make_shared<platform::ElderProcess>(pid);
  return [old] { return old->alive(); };
}

fs::path own_exe() {
  auto s = seams();
  return s.own_exe ? s.own_exe() : platform::exe_path();
}

long spawn(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd, bool hidden) {
  auto s = seams();
  auto pid = s.spawn ? s.spawn(exe, args, cwd, hidden) : platform::spawn_process(exe, args, cwd, hidden);
  if (!pid) throw std::runtime_error("could not start " + utf8(exe));
  return *pid;
}

void _launch(const fs::path& exe, const fs::path& base) { spawn(exe, {}, base, false); }

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// --- download ---

struct Transfer {
  std::FILE* out = nullptr;
  CURL* h = nullptr;
  std::string block;
  std::size_t got = 0;
  double started = 0;
  bool slow_check = false;
  const Progress* progress = nullptr;
  std::string slow;       // set when the transfer was given up as slow
  bool write_failed = false;
  std::uint64_t cap = MAX_DOWNLOAD;
  bool over_cap = false;  // set when the server sent more than `cap`

  // One block written: progress, then the slowness test.
  bool flush(std::size_t n) {
    if (std::fwrite(block.data(), 1, n, out) != n) {
      write_failed = true;
      return false;
    }
    block.erase(0, n);
    got += n;
    curl_off_t len = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    // Without an announced length total is 0 and progress stays at 0. With one, 5 of 20 MB gives
    // 500 / 20 = 25.
    std::size_t total = len > 0 ? static_cast<std::size_t>(len) : 0;
    if (*progress) (*progress)(total ? static_cast<int>(std::min<std::size_t>(100, got * 100 / total)) : 0);
    double elapsed = core::clock().now() - started;
    // Runs only after a block was written, so a connection that delivers nothing is left to curl's
    // low-speed limit. A transfer that already has its announced total is not given up.
    if (slow_check && got < SLOW_BYTES && elapsed > SLOW_AFTER && (total == 0 || got < total)) {
      slow = fmt("%zu bytes in %.0fs", got, elapsed);
      return false;
    }
    return true;
  }
};

// Curl's write callback: it gathers the data into whole blocks, and the remainder waits in
// t->block for fetch() to flush. Returning less than was passed in makes curl stop with a write
// error.
size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Judged before it is kept: past the cap nothing more reaches the disk.
  if (size * n > t->cap - t->got - t->block.size()) {
    t->over_cap = true;
    return 0;
  }
  t->block.append(data, size * n);
  while (t->block.size() >= BLOCK)
    if (!t->flush(BLOCK)) return 0;  // aborts the transfer
  return size * n;
}

}  // namespace

void set_seams(Seams s) {
  std::lock_guard g(seams_lock);
  seams_locked = std::move(s);
}

fs::path log_path() {
  std::lock_guard g(log_lock);
  return log_override.empty() ? config::data_dir() / "update.log" : log_override;
}

void set_log_path(const fs::path& p) {
  std::lock_guard g(log_lock);
  log_override = p;
}

void _log(const std::string& msg) {
  try {
    fs::path p = log_path();
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::tm tm = core::clock().local_now();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    core::append_file(p, std::string(stamp) + " " + msg + "\n");
  } catch (...) {
    // the log is a help, never a reason to fail
  }
}

// Needs a packaged build with both the exe and its internal folder in place. A file system error
// counts as no.
bool can_self_update() {
  if (!core::install::packaged()) return false;
  std::error_code ec;
  fs::path base = config::base_dir();
  return fs::is_directory(base / core::install::INTERNAL_DIR, ec) && fs::is_regular_file(base / EXE_NAME, ec);
}

namespace {

void fetch(const std::string& url, const fs::path& dst, const Progress& progress, bool slow_check) {
  api::curl_ready();
  Transfer t;
  // A zero from the seams keeps the default cap, MAX_DOWNLOAD.
  if (auto cap = seams().max_download) t.cap = cap;
  t.started = core::clock().now();
  t.slow_check = slow_check;
  t.progress = &progress;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(dst.string().c_str(), "wb"), &std::fclose);
  if (!out) throw std::runtime_error("cannot write " + utf8(dst));
  t.out = out.get();
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) throw std::runtime_error("no http client");
  t.h = h.get();
  std::string agent = api::ua();
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(t.h, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  // This option came with libcurl 7.85.0, which is 0x075500; older versions take the bit mask
  // below.
  curl_easy_setopt(t.h, CURLOPT_PROTOCOLS_STR, "https");
#else
  curl_easy_setopt(t.h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(t.h, CURLOPT_FOLLOWLOCATION, 0L);  // only the service's own address
  curl_easy_setopt(t.h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(t.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(CONNECT_TIMEOUT * 1000));
  // A read that brings nothing for 30 s ends the transfer.
  curl_easy_setopt(t.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(t.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(CONNECT_TIMEOUT));
  // Transfers run on a worker thread, where curl must not use signals for its timeouts.
  curl_easy_setopt(t.h, CURLOPT_NOSIGNAL, 1L);
  // Turns HTTP status 400 and above into an error instead of saving the error page as the archive.
  curl_easy_setopt(t.h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(t.h, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(t.h, CURLOPT_BUFFERSIZE, static_cast<long>(BLOCK));
  // An announced size over the cap is refused with the header.
  curl_easy_setopt(t.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.cap));
  api::secure_tls(t.h, api::ca_file());
  curl_easy_setopt(t.h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(t.h, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(t.h);
  // Our own reasons are checked before rc: when on_data() aborts, curl reports just a write error,
  // which would hide whether the transfer was slow, the disk failed or the cap was passed.
  if (!t.slow.empty()) throw SlowDownload(t.slow);
  if (t.write_failed) throw std::runtime_error("cannot write " + utf8(dst));
  if (rc == CURLE_FILESIZE_EXCEEDED || t.over_cap) {
    // Refused with the header when nothing came; newer clients also stop a
    // stream that runs past the cap themselves.
    const bool announced = !t.over_cap && t.got == 0 && t.block.empty();
    throw too_large(fmt("more than %llu bytes %s", static_cast<unsigned long long>(t.cap),
                        announced ? "announced" : "downloaded"));
  }
  if (rc != CURLE_OK) throw std::runtime_error(err[0] ? err : curl_easy_strerror(rc));
  // on_data() writes whole blocks only, so up to BLOCK - 1 bytes are still in memory here. Without
  // this flush the archive would lose its end.
  if (!t.block.empty() && !t.flush(t.block.size())) {
    if (!t.slow.empty()) throw SlowDownload(t.slow);
    throw std::runtime_error("cannot write " + utf8(dst));
  }
  // fwrite may only have filled the stdio buffer, so a full disk can first show here. The result
  // of the later fclose is discarded.
  if (std::fflush(t.out) != 0) throw std::runtime_error("cannot write " + utf8(dst));
  if (t.got < MIN_SIZE) throw std::runtime_error(fmt("too small: %zu bytes", t.got));
}

}  // namespace

void _download(const std::string& url, const fs::path& dst, const Progress& progress, bool slow_check) {
  // Only https with certificate checks: what arrives is what the service sent.
  if (core::lower_ascii(url.substr(0, 8)) != "https://") throw std::runtime_error("not an https address: " + url);
  try {
    fetch(url, dst, progress, slow_check);
  } catch (...) {
    // Closed by now: a part of an archive is of no use to anyone.
    std::error_code ec;
    fs::remove(dst, ec);
    throw;
  }
}

// Tries the addresses in order until one succeeds. If none does, the last error is passed on, and
// an empty list gives "no url".
void _download_any(const std::vector<std::string>& urls, const fs::path& dst, const Progress& progress) {
  std::exception_ptr last;
  for (size_t i = 0; i < urls.size(); ++i) {
    _log("download " + urls[i]);
    try {
      // The last address is not tested for slowness, as there is nothing left to switch to. Of
      // three, the first two are tested; a single one never is.
      _download(urls[i], dst, progress, i + 1 < urls.size());
      return;
    } catch (const SlowDownload& e) {
      _log(std::string("slow, switching: ") + e.what());
      last = std::current_exception();
    } catch (const std::exception& e) {
      _log("download fail " + describe(e));
      last = std::current_exception();
    }
    // The next address starts from the beginning, so the display goes back to 0.
    if (progress) progress(0);
  }
  if (last) std::rethrow_exception(last);
  throw std::runtime_error("no url");
}

// Judges the name as text, with both slashes as separators on every platform. "a/../b" is refused
// for its middle part, while "a..b" passes because only a whole part equal to ".." counts.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;  // absolute, \\host
  if (name.size() >= 2 && name[1] == ':') return false;                  // C:
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

namespace {

constexpr unsigned UNIX_HOST = 3;
constexpr unsigned long S_TYPE = 0170000, S_LINK = 0120000;

struct Entry {
  std::string name;  // separators made "/"
  unsigned long mode = 0;  // Unix mode when the archive carries one
  std::uint64_t packed = 0, size = 0;  // bytes as the archive declares them
};

Entry current_entry(unzFile z) {
  unz_file_info64 info{};
  // Asks for the name's length first, then fetches the name into a string of exactly that size,
  // for which minizip adds no terminator.
  if (unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    throw std::runtime_error("bad zip file");
  std::string name(info.size_filename, '\0');
  if (unzGetCurrentFileInfo64(z, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
    throw std::runtime_error("bad zip file");
  Entry e{name, 0, info.compressed_size, info.uncompressed_size};
  // The high byte of the version tells which system made the entry; only for Unix do the upper 16
  // bits of external_fa hold a mode. 0x81ED0000 >> 16 is 0x81ED, octal 0100755. Other entries keep
  // mode 0.
  if ((info.version >> 8) == UNIX_HOST) e.mode = info.external_fa >> 16;
  return e;
}

// The modes of what we install are ours: the owner writes, everyone reads,
// and a program (an entry the archive marks executable) runs. Nothing else
// the archive says (writable by others, set-id bits) is taken.
fs::perms installed_mode(unsigned long archive_mode) {
  constexpr fs::perms file = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  constexpr fs::perms run = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // Octal 0100755 and 04777 both become 0755; 0100644 and a missing mode (0) become 0644.
  return (archive_mode & 0111) ? file | run : file;
}

// Starts from the first entry at each call, so the same open archive can be walked twice. An end
// other than the regular end of the list means a damaged directory.
template <class Fn>
void each_entry(unzFile z, Fn fn) {
  int rc = unzGoToFirstFile(z);
  while (rc == UNZ_OK) {
    fn(current_entry(z));
    rc = unzGoToNextFile(z);
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) throw std::runtime_error("bad zip file");
}

}  // namespace

// Walks the archive twice: first to judge all entries, then to write them. Sizes in the first walk
// are only declared ones, so the second holds the data to them. A throw while writing leaves the
// files made so far; run_start() removes the whole temporary folder.
void _unpack(const fs::path& zip, const fs::path& dir) {
  std::unique_ptr<void, int (*)(unzFile)> z(unzOpen64(zip.string().c_str()), &unzClose);
  if (!z) throw std::runtime_error("bad zip file");
  const fs::path root = fs::absolute(dir).lexically_normal();
  auto target_of = [&](std::string name) {
    for (char& c : name)
      if (c == '\\') c = '/';
    return (root / fs::u8path(name)).lexically_normal();
  };
  // Every name and size is judged before the first byte is written.
  std::uint64_t total = 0;
  std::size_t count = 0;
  each_entry(z.get(), [&](const Entry& e) {
    // A symbolic link has type 0120000: mode 0120777 & 0170000 gives just that and is refused.
    if (!safe_entry_name(e.name) || (e.mode & S_TYPE) == S_LINK) throw std::runtime_error("bad zip entry");
    fs::path t = target_of(e.name);
    // Judges the final path as well as the name: seen from root it must not be empty or begin with
    // "..".
    auto rel = t.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") throw std::runtime_error("bad zip entry");
    if (++count > MAX_ENTRIES)
      throw too_large(fmt("more than %llu entries", static_cast<unsigned long long>(MAX_ENTRIES)));
    // Compared with what is left rather than by adding first, so a huge declared size cannot
    // overflow the sum. total stays at or below MAX_UNPACKED.
    if (e.size > MAX_UNPACKED - total)
      throw too_large(fmt("more than %llu bytes unpacked", static_cast<unsigned long long>(MAX_UNPACKED)));
    total += e.size;
    // Entries up to RATIO_FROM are spared, as small files may pack very well. The max() keeps a
    // declared packed size of 0 from dividing by zero.
    if (e.size > RATIO_FROM && e.size / std::max<std::uint64_t>(e.packed, 1) >= MAX_ENTRY_RATIO)
      throw too_large(fmt("%s packs %llu bytes into %llu", e.name.c_str(), static_cast<unsigned long long>(e.size),
                          static_cast<unsigned long long>(e.packed)));
  });
  std::error_code size_ec;
  const std::uint64_t archive = fs::file_size(zip, size_ec);
  // Catches what the entry test spares: many small entries that together unpack to far more than
  // the archive's size. Skipped when that size cannot be read.
  if (!size_ec && total / std::max<std::uint64_t>(archive, 1) >= MAX_RATIO)
    throw too_large(fmt("%llu bytes unpacked from %llu", static_cast<unsigned long long>(total),
                        static_cast<unsigned long long>(archive)));
  fs::create_directories(root);
  std::vector<char> buf(BLOCK);
  each_entry(z.get(), [&](const Entry& e) {
    fs::path t = target_of(e.name);
    // The name still has the archive's own separators, so a folder may end in either slash. back()
    // is valid because the first walk refused empty names.
    if (e.name.back() == '/' || e.name.back() == '\\') {
      fs::create_directories(t);
      return;
    }
    fs::create_directories(t.parent_path());
    if (unzOpenCurrentFile(z.get()) != UNZ_OK) throw std::runtime_error("bad zip entry " + e.name);
    std::ofstream out(t, std::ios::binary | std::ios::trunc);
    int n = 0;
    std::uint64_t wrote = 0;
    while ((n = unzReadCurrentFile(z.get(), buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
      wrote += static_cast<unsigned>(n);
      // Tested before the write, so no more than the declared size reaches the file.
      if (wrote > e.size) {
        // Longer than its header says: the sizes judged above would not hold.
        unzCloseCurrentFile(z.get());
        throw std::runtime_error("damaged zip entry " + e.name);
      }
      out.write(buf.data(), n);
    }
    int closed = unzCloseCurrentFile(z.get());
    out.close();
    // minizip compares the checksum when a fully read entry is closed, so damage may show only in
    // closed and not in n.
    if (n < 0 || closed == UNZ_CRCERROR || closed != UNZ_OK) throw std::runtime_error("damaged zip entry " + e.name);
    if (!out) throw std::runtime_error("cannot write " + utf8(t));
    fs::permissions(t, installed_mode(e.mode), fs::perm_options::replace);
  });
}

// Accepts a folder only if it holds both the exe and the internal folder, so archives with or
// without a wrapping folder work. Otherwise it goes depth first: with subfolders a and b, all of a
// is searched before b.
std::optional<fs::path> _find_payload(const fs::path& root) {
  std::error_code ec;
  if (fs::is_regular_file(root / EXE_NAME, ec) && fs::is_directory(root / core::install::INTERNAL_DIR, ec)) return root;
  std::vector<fs::path> subs;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // Links are not followed, so the search cannot run in circles or leave root.
    if (it->is_directory(e2) && !it->is_symlink(e2)) subs.push_back(it->path());
  }
  // Listing order differs between file systems; sorting makes the choice the same everywhere.
  std::sort(subs.begin(), subs.end());
  for (const auto& s : subs)
    if (auto p = _find_payload(s)) return p;
  return std::nullopt;
}

// Makes dst hold what src holds and deletes the rest, so dst must be a folder that belongs wholly
// to the program: given the install folder itself, it would delete the user's data. Files are
// copied straight onto their names, so a throw midway leaves old and new mixed.
void _mirror(const fs::path& src, const fs::path& dst) {
  fs::create_directories(dst);
  for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it) {
    fs::path rel = it->path().lexically_relative(src);
    fs::path to = dst / rel;
    if (it->is_directory()) {
      fs::create_directories(to);
    } else {
      fs::path from = it->path();
      // A program that is just ending may still hold its files.
      _retry([&] { copy_one(from, to); }, 30);
    }
  }
  // Paths are collected first, so nothing is deleted under a running iterator. The listing gives a
  // folder before its contents; walked backwards, the contents come first.
  std::vector<fs::path> under;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dst, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    under.push_back(it->path());
  // Deepest first: each folder after what it holds.
  for (auto p = under.rbegin(); p != under.rend(); ++p) {
    fs::path counterpart = src / p->lexically_relative(dst);
    std::error_code e2;
    // symlink_status does not follow links, so a link to a folder counts as a non-folder.
    bool is_dir = fs::is_directory(fs::symlink_status(*p, e2));
    // An entry stays only if src has the same path as the same kind, folder or not. Failed
    // deletions are ignored: a stale file may stay behind without failing the copy.
    if (is_dir ? !fs::is_directory(counterpart, e2) : !(fs::exists(counterpart, e2) && !fs::is_directory(counterpart, e2)))
      fs::remove_all(*p, e2);
  }
}

namespace {

// Works in a temporary folder inside the install folder. A true result to done means only that the
// apply process was started; the installed files are still the old ones, and apply() waits up to
// three minutes for this process to end.
void run_start(const std::string& url, const Progress& progress, const Done& done, const std::vector<std::string>& alt) {
  fs::path base = config::base_dir();
  fs::path tmp = base / TMP_NAME;
  try {
    remove_tree(tmp);
    fs::create_directories(tmp);
    std::vector<std::string> urls{url};
    for (const auto& a : alt)
      if (!a.empty()) urls.push_back(a);
    fs::path zip = tmp / "Brisquel.zip";
    _download_any(urls, zip, progress);
    _unpack(zip, tmp / "x");
    auto payload = _find_payload(tmp / "x");
    if (!payload) throw std::runtime_error("payload not found");
    std::error_code ec;
    fs::remove(zip, ec);
    fs::path exe = *payload / EXE_NAME;
    _log("apply via " + utf8(exe));
    // These become argv[1] to argv[3] in main_hook(). The temporary folder must stay, because the
    // new process runs from it.
    spawn(exe, {std::string(APPLY_FLAG), utf8(base), std::to_string(platform::own_pid())}, *payload, true);
    if (done) done(true, "");
  } catch (const std::exception& e) {
    _log("fail " + describe(e));
    remove_tree(tmp);
    if (done) done(false, e.what());
  }
}

// Puts back the internal folder first, then the exe, then starts it. A failure with the internal
// folder is logged and does not stop the rest. Returns true once some program was started, false
// if there is no backup exe or nothing could be started.
bool _restore(const fs::path& base, const fs::path& bak, const fs::path& old_int) {
  _log("RESTORE start — 새 Brisquel.exe 가 없어졌거나 안 켜짐(백신 의심). 옛 버전으로 되돌린다");
  std::error_code ec;
  if (fs::is_directory(old_int, ec)) {
    try {
      _mirror(old_int, base / core::install::INTERNAL_DIR);
      _log("RESTORE _internal ok");
    } catch (const std::exception& e) {
      _log("RESTORE _internal fail " + describe(e));
    }
  } else {
    _log("RESTORE no old_internal — _internal 은 새 것 그대로");
  }
  if (!present(bak)) {
    _log("RESTORE FAIL no backup exe " + utf8(bak));
    return false;
  }
  fs::path exe = base / EXE_NAME;
  try {
    _retry([&] { replace_file(bak, exe); }, 10);
    _log("RESTORE exe ok " + utf8(exe));
    _launch(exe, base);
    _log("RESTORE relaunch ok " + utf8(exe));
    return true;
  } catch (const std::exception& e) {
    _log("RESTORE exe/relaunch fail " + describe(e) + " — backup 을 직접 켠다");
  }
  try {
    // Started under its backup name, the program reaches check_startup(), which copies it back to
    // the normal name if that file is missing.
    _launch(bak, base);
    _log("RESTORE relaunch backup ok " + utf8(bak));
    return true;
  } catch (const std::exception& e) {
    _log("RESTORE FAIL relaunch backup " + describe(e));
    return false;
  }
}

}  // namespace

void start(std::string url, Progress progress, Done done, std::vector<std::string> alt_urls) {
  workers().run("updater", [url = std::move(url), progress = std::move(progress), done = std::move(done),
                            alt = std::move(alt_urls)] { run_start(url, progress, done, alt); });
}

// Runs in the spawned process, from the payload folder. Failures are logged rather than thrown,
// since no caller is left to handle them, and each failed stage leads to the next way of getting
// some program running again.
void apply(const fs::path& base, long pid) {
  try {
    // Points the log at the installation, so both processes' steps can be read there after the
    // temporary folder is gone.
    set_log_path(base / "data" / "update.log");
    fs::path payload = own_exe().parent_path();
    // Held before anything else: the old program may end at any moment.
    auto old_alive = _old_program_alive(pid);
    _log("apply start base=" + utf8(base) + " pid=" + std::to_string(pid) + " from=" + utf8(payload));
    // At most 180 waits of one second. If the old program still runs then, the update goes on, and
    // the retries below have to cope with files in use.
    for (int i = 0; i < 180 && old_alive(); ++i) sleep_s(1.0);
    sleep_s(1.0);

    const fs::path exe = base / EXE_NAME, bak = base / BACKUP_NAME;
    const fs::path internal = base / core::install::INTERNAL_DIR;
    const fs::path old_int = base / TMP_NAME / OLD_INTERNAL;
    bool have_backup = false;
    if (present(exe)) {
      try {
        _retry([&] { replace_file(exe, bak); }, 10);
        have_backup = true;
        _log("backup exe ok " + utf8(bak));
      } catch (const std::exception& e) {
        _log("backup exe fail " + describe(e));
      }
    } else {
      _log("backup exe skip — " + utf8(exe) + " 없음");
    }
    // _restore() takes the existence of this folder as a usable backup, so a copy from an earlier
    // run must go first, and a partial one is removed below.
    remove_tree(old_int);
    std::error_code ec;
    if (fs::is_directory(internal, ec)) {
      try {
        _mirror(internal, old_int);
        _log("backup _internal ok " + utf8(old_int));
      } catch (const std::exception& e) {
        remove_tree(old_int);
        _log("backup _internal fail " + describe(e));
      }
    }

    bool installed = false;
    try {
      const fs::path new_exe = payload / EXE_NAME;
      auto size = fs::file_size(new_exe);
      // The exe goes last: if the internal folder fails to copy, the old exe has not been touched
      // yet.
      _mirror(payload / core::install::INTERNAL_DIR, internal);
      _retry([&] { replace_file(new_exe, exe); }, 30);
      _log(fmt("apply copied (exe %llu bytes)", static_cast<unsigned long long>(size)));
      // A virus scanner may remove or alter the new exe shortly after the copy, so presence and
      // size are checked only after this wait.
      sleep_s(VERIFY_WAIT);
      if (!present(exe)) throw std::runtime_error("new exe vanished after copy (antivirus?)");
      auto found = fs::file_size(exe);
      if (found != size)
        throw std::runtime_error(fmt("new exe size %llu != %llu", static_cast<unsigned long long>(found),
                                     static_cast<unsigned long long>(size)));
      _log(fmt("apply ok (verified after %.0fs)", VERIFY_WAIT));
      installed = true;
    } catch (const std::exception& e) {
      _log("apply fail " + describe(e));
    }
    if (installed) {
      try {
        _launch(exe, base);
        _log("relaunch ok " + utf8(exe));
        sleep_s(POST_LAUNCH_WAIT);
        // A successful start is not enough: if the exe is gone by now, control falls through to
        // the restore below.
        if (!present(exe)) throw std::runtime_error("exe vanished after relaunch (antivirus?)");
        return;
      } catch (const std::exception& e) {
        _log("relaunch fail " + describe(e));
      }
    }
    if (have_backup && _restore(base, bak, old_int)) return;
    try {
      // Last resort without a usable backup: start whatever exe is in place, new or old.
      _launch(exe, base);
      _log("relaunch (no restore) " + utf8(exe));
    } catch (const std::exception& e) {
      _log("relaunch fail (no restore) " + describe(e) + " — 손님이 zip 을 다시 받아야 함");
    }
  } catch (const std::exception& e) {
    _log("apply crash " + describe(e));
  } catch (...) {
    _log("apply crash unknown");
  }
}

void check_startup() {
  try {
    fs::path own = own_exe();
    fs::path main = config::base_dir() / EXE_NAME;
    bool as_backup = core::install::same_name(own.filename().string(), BACKUP_NAME);
    bool missing = !present(main);
    // Nothing to do for a normal start with the main exe present. Running as the backup with the
    // exe present, or under another name with it missing, is only logged; the copy back needs both
    // signs.
    if (!as_backup && !missing) return;
    _log("startup: running as " + utf8(own.filename()) + ", " + std::string(EXE_NAME) + " " +
         (missing ? "MISSING (antivirus?)" : "present"));
    if (as_backup && missing) {
      // Done on a worker because five failing attempts take at least five seconds, which would
      // hold up the start.
      workers().run("update-selfheal", [own, main] {
        try {
          _retry([&] { replace_file(own, main); }, 5);
          _log("startup: copied backup back to " + utf8(main));
        } catch (const std::exception& e) {
          _log("startup: copy back fail " + describe(e));
        }
      });
    }
  } catch (const std::exception& e) {
    _log("startup check fail " + describe(e));
  }
}

void cleanup() {
  fs::path tmp = config::base_dir() / TMP_NAME;
  if (!present(tmp)) return;
  // One remover at a time: two threads emptying one folder trip over each
  // other's open listings (Windows keeps a folder with an open listing), and
  // a second brings nothing the first would not.
  static std::atomic<bool> busy{false};
  // exchange returns the old value, so only the caller that turned false into true goes on.
  if (busy.exchange(true)) return;
  workers().run("update-cleanup", [tmp] {
    // Clears busy on every way out of the worker, so a later cleanup() can try again.
    struct Done {
      ~Done() { busy = false; }
    } done;
    // The apply process runs from inside the folder and ends a few seconds
    // after the restart.
    if (sleep_s(POST_LAUNCH_WAIT + 7)) return;
    // Up to 60 attempts two seconds apart, about two minutes; what is left after that waits for a
    // later start.
    for (int i = 0; i < 60; ++i) {
      remove_tree(tmp);
      if (!present(tmp)) {
        _log("cleanup ok");
        return;
      }
      if (sleep_s(2.0)) return;
    }
  });
}

// Waits without setting the stop event, so a worker in the middle of a sleep is waited for in
// full.
void join_workers() { workers().join(); }

// Returns true when this process was the apply stage and its work is over, false when the program
// should start normally.
bool main_hook(const std::vector<std::string>& argv) {
  if (argv.size() >= 4 && argv[1] == APPLY_FLAG) {
    char* end = nullptr;
    long pid = std::strtol(argv[3].c_str(), &end, 10);
    // The whole argument must be a number: "1234" is taken, while "12ab" and an empty string give
    // 0.
    if (end == argv[3].c_str() || *end) pid = 0;  // no process to wait for
    apply(fs::u8path(argv[2]), pid);
    return true;
  }
  if (core::install::packaged()) check_startup();
  cleanup();
  return false;
}

}  // namespace brisquel::service::updater
