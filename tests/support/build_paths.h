#pragma once
// Paths of this checkout and build that tests read files from or start.
// Each is defined in a small source that CMake generates for the programs
// that name it (brisquel_build_paths), so the tests' own objects do not
// depend on the folder the checkout is in.

namespace brisquel::build_paths {

extern const char fixtures_dir[];   // tests/fixtures
extern const char resources_dir[];  // resources/, as the program ships it
// Programs and helper executables, for the tests that start them.
extern const char brisquel_exe[];
extern const char update_probe_exe[];
extern const char openssl_exit_probe_exe[];
extern const char planted_provider[];  // an OpenSSL provider module that leaves a mark
extern const char pp_exit_probe_exe[];
extern const char flag_png_tool_exe[];
extern const char devtools_stranger_exe[];  // answers on a port like a browser, none of ours
extern const char engine_golden_dir[];  // tests/engine/golden

}  // namespace brisquel::build_paths
