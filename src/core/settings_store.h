#pragma once
// The one owner of the settings document. The window, the backend and the
// service workers all change it through update(): the change is applied to
// the current document under one lock and saved before the lock is let go,
// so two writers never undo each other's keys (the window saving a copy it
// read a minute ago would otherwise put back an old `fav_only`).

#include <functional>
#include <mutex>
#include <optional>

#include "core/config.h"

namespace brisquel::core {

class SettingsStore {
 public:
  using Settings = config::Settings;
  using Listener = std::function<void(const Settings&)>;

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

  // Forgets the held document; the next read loads the file again.
  void reload();

  // Called after every save with the saved document, outside the lock (the
  // window hooks the settings push here).
  void set_on_saved(Listener l);

 private:
  Settings& doc_locked();

  std::mutex m_;
  std::optional<Settings> doc_;
  std::mutex listener_m_;
  Listener on_saved_;
};

// The process-wide store.
SettingsStore& settings_store();

}  // namespace brisquel::core
