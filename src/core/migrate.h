// Takes over what older copies of the program left behind, and keeps a
// desktop shortcut to this one. Both run once at start-up, skip whatever
// fails silently and never throw.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brisquel::core::migrate {

// Moves data files kept beside the executable under older names into data/
// under their current names, unless data/ already holds that name. The
// current names of the files moved, in table order.
std::vector<std::string> migrate_old_names(const std::filesystem::path& base);
std::vector<std::string> migrate_old_names();  // on the base folder

struct Adoption {
  std::filesystem::path from;  // the older copy's folder
  // data names (bets_outbox.json and bj_bets.csv among them) and
  // "chrome_profile"; in the order taken
  std::vector<std::string> got;
  // What was left, each with its reason: folders and files of another
  // user, the service address file, the browser program setting.
  std::vector<std::string> refused;
};

// migrate_old_names(), then, while there is no data/settings.json yet, the
// settings, journals and browser profile of the newest older copy in the
// parent or grandparent folder. Only folders and files that belong to this
// user (never through a link) are looked at: anyone may make a folder beside
// a download. The service address file and the settings' browser program
// are never taken, even from the user's own copy: they would choose who
// gets the password and what runs. Its unsent bets (bets_outbox.json) are
// moved, never copied, so no bet goes out twice. One line in error.log says
// what came from where and what was refused. Nothing when nothing was
// adopted.
std::optional<Adoption> adopt_old_data();

// Makes sure `desktop`/`name` (.lnk on Windows, .desktop elsewhere) starts
// `exe` in its own folder. An existing shortcut whose target still exists is
// left as it is, even when it points at another copy. Without `exe`: the
// running executable, and nothing at all in a development run. `desktop`
// defaults to platform::desktop_dir(). True when the shortcut file exists
// afterwards.
bool ensure_desktop_shortcut(std::optional<std::filesystem::path> exe = std::nullopt,
                             std::optional<std::filesystem::path> desktop = std::nullopt,
                             const std::string& name = "Brisquel");

}  // namespace brisquel::core::migrate
