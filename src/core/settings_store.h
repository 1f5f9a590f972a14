#pragma once
// The one owner of the settings document. The window, the backend and the
// service workers all change it through update(): the change is applied to
// the current document under one lock and saved before the lock is let go,
// so two writers never undo each other's keys (the window saving a copy it
// read a minute ago would otherwise put back an old `fav_only`).
// The file may also be changed outside the program while it runs (a backup
// put back, an edit by hand): each save, and each Start, first looks whether
// the file still holds what was last read or written. A whole file is taken
// as it is and the change goes on top of it; one that cannot be read is kept
// aside as settings.json.<stamp>.edited before the save. Either way the user
// is told.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"

namespace brisquel::core {

class SettingsStore {
 public:
  using Settings = config::Settings;
  using Listener = std::function<void(const Settings&)>;

  // A change of the file made outside the program, found before a save.
  struct OutsideEdit {
    bool taken = false;  // it was whole and is the document now
    // Not whole: where it is kept (nothing when it could not be kept, and
    // then it is left as it is and not saved over).
    std::optional<std::filesystem::path> kept;
  };

  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // A copy of the current document (loaded from the file on first use).
  Settings get();

  // Runs `change` on the current document under the lock, saves it and
  // answers a copy of the result. An exception from `change` leaves the
  // document and the file as they were and reaches the caller.
  Settings update(const std::function<void(Settings&)>& change);

  // Shorthands on update().
  Settings set(const std::string& key, const nlohmann::ordered_json& value);
  Settings erase(const std::string& key);

  // Looks for an outside change of the file without a change of its own
  // (a run about to start): taken up, or kept aside, as before a save.
  void look_outside();

  // Forgets the held document; the next read loads the file again.
  void reload();

  // Called after every save with the saved document, outside the lock (the
  // window hooks the settings push here).
  void set_on_saved(Listener l);

  // The outside edits found since the last call, oldest first (the window
  // tells the user of each).
  std::vector<OutsideEdit> take_outside_edits();

 private:
  Settings& doc_locked();
  // Before a save (m_ held): takes up a change made outside since the last
  // read or write. False when the file must not be written over.
  bool outside_checked_locked();
  // Writes `d` (m_ held) and remembers the bytes written.
  void save_locked(const Settings& d);

  std::mutex m_;
  std::optional<Settings> doc_;
  // The file's bytes as this store last read or wrote them; nothing when
  // there was no file.
  std::optional<std::string> disk_;
  std::optional<std::string> refused_;  // an edit that could not be kept aside, told once
  std::vector<OutsideEdit> edits_;
  std::mutex listener_m_;
  Listener on_saved_;
};

// The process-wide store.
SettingsStore& settings_store();

}  // namespace brisquel::core
