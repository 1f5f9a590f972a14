#include "core/settings_store.h"

namespace brisquel::core {

SettingsStore::Settings& SettingsStore::doc_locked() {
  if (!doc_) doc_ = config::load_settings();
  return *doc_;
}

SettingsStore::Settings SettingsStore::get() {
  std::lock_guard g(m_);
  return doc_locked();
}

SettingsStore::Settings SettingsStore::update(const std::function<void(Settings&)>& change) {
  Settings saved;
  {
    std::lock_guard g(m_);
    Settings next = doc_locked();
    change(next);
    doc_ = next;
    config::data_path("settings.json");  // makes the data folder when it is missing
    config::save_settings(next);
    saved = std::move(next);
  }
  Listener l;
  {
    std::lock_guard g(listener_m_);
    l = on_saved_;
  }
  if (l) l(saved);
  return saved;
}

SettingsStore::Settings SettingsStore::set(const std::string& key, const nlohmann::ordered_json& value) {
  return update([&](Settings& d) { d[key] = value; });
}

SettingsStore::Settings SettingsStore::erase(const std::string& key) {
  return update([&](Settings& d) {
    if (d.is_object()) d.erase(key);
  });
}

void SettingsStore::reload() {
  std::lock_guard g(m_);
  doc_.reset();
}

void SettingsStore::set_on_saved(Listener l) {
  std::lock_guard g(listener_m_);
  on_saved_ = std::move(l);
}

SettingsStore& settings_store() {
  static SettingsStore s;
  return s;
}

}  // namespace brisquel::core
