#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include "core/config.h"
#include "core/fileio.h"
#include "support/build_paths.h"

namespace fs = std::filesystem;

namespace brisquel::testing {

TempDir::TempDir() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / ("brisquel-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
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
