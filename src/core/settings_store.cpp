#include "core/settings_store.h"

#include <system_error>
#include <utility>

#include "core/error_log.h"
#include "core/fileio.h"

namespace fs = std::filesystem;

namespace brisquel::core {

SettingsStore::Settings& SettingsStore::doc_locked() {
  if (!doc_) {
    const fs::path file = config::settings_file();
    std::optional<std::string> text = read_file(file);
    // Read once: a file of many methods takes a while to parse.
    if (auto whole = config::settings_whole(text)) {
      doc_ = config::settings_within_bounds(std::move(*whole));
      disk_ = std::move(text);
    } else {
      doc_ = config::settings_of(text);
      // A damaged file has been moved aside (or stays, when it could not be).
      disk_ = read_file(file);
    }
  }
  return *doc_;
}

bool SettingsStore::outside_checked_locked() {
  const fs::path file = config::settings_file();
  std::optional<std::string> now = read_file(file);
  if (now == disk_) return true;
  std::error_code ec;
  if (!now && !fs::exists(file, ec)) {  // removed: nothing to lose
    disk_.reset();
    return true;
  }
  if (auto doc = config::settings_whole(now)) {
    doc_ = config::settings_within_bounds(std::move(*doc));
    disk_ = std::move(now);
    edits_.push_back(OutsideEdit{true, std::nullopt});
    return true;
  }
  // Not whole (cut, mistyped, unreadable): the user's bytes all the same.
  const fs::path kept = config::aside_name(file, "edited");
  fs::rename(file, kept, ec);
  // A file another program holds open may refuse the move: a copy serves.
  if (ec && now && atomic_write(kept, *now)) ec.clear();
  if (!ec) {
    disk_ = fs::exists(file, ec) ? now : std::nullopt;
    refused_.reset();
    log_error("settings", file.filename().string() + " was changed outside the program and could not be read; it is kept as " +
                              kept.filename().string() + "; the settings in use are saved");
    edits_.push_back(OutsideEdit{false, kept});
    return true;
  }
  if (refused_ != now) {
    refused_ = now;
    log_error("settings", file.filename().string() +
                              " was changed outside the program, could not be read and could not be kept aside; it is "
                              "not written over");
    edits_.push_back(OutsideEdit{false, std::nullopt});
  }
  return false;
}

SettingsStore::Settings SettingsStore::get() {
  std::lock_guard g(m_);
  return doc_locked();
}

SettingsStore::Settings SettingsStore::update(const std::function<void(Settings&)>& change) {
  Settings saved;
  {
    std::lock_guard g(m_);
    doc_locked();
    const bool may_save = outside_checked_locked();
    Settings next = *doc_;
    change(next);
    doc_ = next;
    if (may_save) save_locked(next);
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

void SettingsStore::save_locked(const Settings& d) {
  config::data_path("settings.json");  // makes the data folder when it is missing
  if (auto written = config::save_settings(d)) disk_ = std::move(written);
}

void SettingsStore::look_outside() {
  std::lock_guard g(m_);
  doc_locked();
  const std::size_t told = edits_.size();
  // An edit that could not be read was moved aside: the settings in use take its place.
  if (outside_checked_locked() && edits_.size() > told && !edits_.back().taken) save_locked(*doc_);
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

std::vector<SettingsStore::OutsideEdit> SettingsStore::take_outside_edits() {
  std::lock_guard g(m_);
  return std::exchange(edits_, {});
}

SettingsStore& settings_store() {
  static SettingsStore s;
  return s;
}

}  // namespace brisquel::core
