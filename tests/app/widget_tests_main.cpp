// The one main of widget_tests: runs the program named by the link it was
// started through, or by its first argument (which Qt Test then never sees).

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "widget_tests.h"

namespace brisquel::testing {
namespace {

std::map<std::string, QtTestMain>& programs() {
  static std::map<std::string, QtTestMain> all;
  return all;
}

}  // namespace

bool register_qt_test(const char* name, QtTestMain main) {
  programs()[name] = main;
  return true;
}

}  // namespace brisquel::testing

int main(int argc, char** argv) {
  const auto& all = brisquel::testing::programs();
  const std::string self = std::filesystem::path(argv[0]).stem().string();
  if (auto it = all.find(self); it != all.end()) return it->second(argc, argv);
  if (argc >= 2) {
    if (auto it = all.find(argv[1]); it != all.end()) {
      argv[1] = argv[0];
      return it->second(argc - 1, argv + 1);
    }
  }
  std::fprintf(stderr, "usage: %s <program> [Qt Test options]; programs:\n", argv[0]);
  for (const auto& [name, main] : all) std::fprintf(stderr, "  %s\n", name.c_str());
  return 2;
}
