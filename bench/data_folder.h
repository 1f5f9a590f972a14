#pragma once
// A fresh, empty program folder in the temporary folder for one benchmark
// run: the program's base folder (its data folder made) for the object's
// lifetime, removed with everything in it afterwards. A benchmark that
// writes files works in one of these, so no trial reads what an earlier
// trial, run or crashed run left behind.

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/config.h"

namespace brisquel::bench {

class DataFolder {
 public:
  DataFolder() : old_base_(config::base_dir()), old_res_(config::res_dir()) {
    std::random_device rd;
    for (int i = 0; i < 100 && path_.empty(); ++i) {
      auto p = std::filesystem::temp_directory_path() / ("brisquel-bench-" + std::to_string(rd()));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) path_ = p;
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
    std::filesystem::create_directories(path_ / "data");
    config::set_base_dir(path_, old_res_);
  }
  ~DataFolder() {
    config::set_base_dir(old_base_, old_res_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_, old_base_, old_res_;
};

}  // namespace brisquel::bench
