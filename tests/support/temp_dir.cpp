#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

#include "core/config.h"
#include "core/fileio.h"
#include "platform/process.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace brisquel::testing {

namespace {
// Gives the owner full rights on every folder below `dir`, `dir` included.
void open_up(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->symlink_status(ec).type() == fs::file_type::directory) open_up(it->path());
}

void remove_folder(const fs::path& p) {
  std::error_code ec;
  if (fs::remove_all(p, ec) != static_cast<std::uintmax_t>(-1)) return;
  open_up(p);
  fs::remove_all(p, ec);
}

#ifndef _WIN32
// A death test in the "threadsafe" style runs the test again from its start
// in a child that ends without running a destructor or exit handler: the
// child's folders carry its parent's number, and the parent removes them
// at its own exit.
std::string child_mark(long parent) { return "child-of-" + std::to_string(parent) + "-"; }

bool in_death_test_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

void remove_children_of(long parent) {
  const std::string mark = child_mark(parent);
  std::error_code ec;
  for (fs::directory_iterator it(fs::temp_directory_path(ec), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("brisquel-", 0) == 0 && name.find(mark) != std::string::npos) remove_folder(it->path());
  }
}
#endif

// The folders of this process whose owner has not ended yet. A rig made once
// per program and kept to the end (a fake site the browser reaches until
// exit) never ends its owner: its folders go at exit instead. Only the
// process that made them removes them, never a forked child that exits.
struct Live {
  std::mutex m;
  std::set<fs::path> folders;
  long pid = platform::own_pid();
};

Live& live() {
  static Live* l = [] {
    auto* made = new Live();  // outlives every static owner
    std::atexit([] {
      Live& l = live();
      if (platform::own_pid() != l.pid) return;
      std::lock_guard g(l.m);
      for (const auto& p : l.folders) remove_folder(p);
      l.folders.clear();
#ifndef _WIN32
      remove_children_of(l.pid);
#endif
    });
    return made;
  }();
  return *l;
}
}  // namespace

TempDir::TempDir(std::string_view prefix) {
  Live& l = live();
  std::string name(prefix);
#ifndef _WIN32
  if (in_death_test_child()) name += child_mark(static_cast<long>(::getppid()));
#endif
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / (name + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p;
      std::lock_guard g(l.m);
      l.folders.insert(p);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
  if (path_.empty()) return;
  remove_folder(path_);
  Live& l = live();
  std::lock_guard g(l.m);
  l.folders.erase(path_);
}

fs::path TempDir::write(const std::string& rel, const std::string& bytes) const {
  fs::path p = path_ / fs::u8path(rel);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
  return p;
}

ScopedBase::ScopedBase(std::optional<fs::path> res) : old_base_(config::base_dir()), old_res_(config::res_dir()) {
  fs::path r = res ? *res : dir_.path() / "_res";
  fs::create_directories(r);
  config::set_base_dir(dir_.path(), r);
}

ScopedBase::~ScopedBase() { config::set_base_dir(old_base_, old_res_); }

NoDiskSync::NoDiskSync() { core::set_disk_sync(false); }
NoDiskSync::~NoDiskSync() { core::set_disk_sync(true); }

fs::path source_resources() { return fs::path(brisquel::build_paths::fixtures_dir).parent_path().parent_path() / "resources"; }

}  // namespace brisquel::testing
