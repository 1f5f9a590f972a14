#pragma once
// A picture of the window as data, for a driver outside the process (the
// window walk and scripts/try-window): where the window is, and every
// visible widget with its text and its place on the screen. It is written
// only when the program was started with BRISQUEL_STATE_DUMP naming a file;
// nothing a user or a peer sends can switch it on.

#include <filesystem>

#include <nlohmann/json.hpp>

namespace brisquel::app {

class Brisquel;

// The window's state, its visible widgets (name, class, text, global
// rectangle) and the items of any open menu, numbered in the order taken.
// Password fields give no text.
nlohmann::json state_snapshot(Brisquel& w);

// Writes the snapshot to `file` (atomically) every `period_ms` for the
// window's life.
void install_state_dump(Brisquel& w, const std::filesystem::path& file, int period_ms = 200);

}  // namespace brisquel::app
