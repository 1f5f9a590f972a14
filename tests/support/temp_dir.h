#pragma once
// A fresh folder for one test, removed afterwards, and a scope that roots the
// program's base folder there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brisquel::testing {

// A fresh folder "<prefix><number>" in the temporary folder. Every test
// folder is one of these, so that it goes with everything in it when its
// owner ends, whether the test passed or stopped at a failed assertion; one
// whose owner is kept to the end of the program goes at its exit.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "brisquel-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the folder (parents created) and answers its path.
  std::filesystem::path write(const std::string& rel, const std::string& bytes) const;
  // Removes the folder now (the owner's end does it otherwise). A folder
  // inside that a test made read-only is opened up first: an ordinary user
  // could not empty it.
  void remove();

 private:
  std::filesystem::path path_;
};

// For its lifetime the program's base folder is a fresh temporary folder;
// `res` names the resource folder (default: an empty folder of its own).
class ScopedBase {
 public:
  explicit ScopedBase(std::optional<std::filesystem::path> res = std::nullopt);
  ~ScopedBase();
  const std::filesystem::path& base() const { return dir_.path(); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::filesystem::path old_base_, old_res_;
};

// For its lifetime synced writes do not wait for the disk: sessions of
// thousands of hands check the engine, not the disk (a sync costs
// milliseconds on a busy machine).
class NoDiskSync {
 public:
  NoDiskSync();
  ~NoDiskSync();
  NoDiskSync(const NoDiskSync&) = delete;
  NoDiskSync& operator=(const NoDiskSync&) = delete;
};

// The source tree's resources folder.
std::filesystem::path source_resources();

}  // namespace brisquel::testing
