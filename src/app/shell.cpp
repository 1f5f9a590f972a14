/*
 * Keeps the edited settings beside a copy of their last loaded or saved form and writes only the
 * difference, key by key at the top level. Saving and reloading both lay that difference over the
 * store's current document.
 */
#include "app/shell.h"

#include "core/settings_store.h"

namespace brisquel::app {

SettingsDoc::SettingsDoc(service::BackendApi& backend) : backend_(backend) {
  doc = core::settings_store().get();
  if (!doc.is_object()) doc = config::Settings::object();
  saved_ = doc;
}

void SettingsDoc::save_local() {
  if (!doc.is_object()) doc = config::Settings::object();
  doc = core::settings_store().update([this](config::Settings& d) { apply_changes(d); });
  saved_ = doc;
}

void SettingsDoc::apply_changes(config::Settings& d) const {
  if (!d.is_object()) d = config::Settings::object();
  for (auto it = saved_.begin(); it != saved_.end(); ++it)
    if (!doc.contains(it.key())) d.erase(it.key());
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // Values are compared whole, so one change inside a nested object writes that entire object.
    auto was = saved_.find(it.key());
    if (was == saved_.end() || *was != it.value()) d[it.key()] = it.value();
  }
}

void SettingsDoc::reload() {
  if (!doc.is_object()) doc = config::Settings::object();
  config::Settings fresh = core::settings_store().get();
  if (!fresh.is_object()) fresh = config::Settings::object();
  config::Settings d = fresh;
  apply_changes(d);
  // `saved_` is replaced only after apply_changes, which needs the old copy to tell what was
  // edited.
  saved_ = std::move(fresh);
  doc = std::move(d);
}

void SettingsDoc::adopt_written(config::Settings written) {
  doc = written.is_object() ? std::move(written) : config::Settings::object();
  saved_ = doc;
}

void SettingsDoc::save() {
  save_local();
  backend_.push_settings(doc);
  backend_.set_game_currency_pref(doc);
}

}  // namespace brisquel::app
