#pragma once
// What the window's Qt tests share: the settings file as the window left
// it, a settings file written before the window starts, and letting
// deferred deletes, layouts and the scheduler's "when idle" calls run.

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/ui_loop.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/settings_store.h"
#include "json_qcompare.h"

namespace brisquel::testing {

inline nlohmann::ordered_json read_settings() {
  auto text = core::read_file(config::settings_file());
  return text ? nlohmann::ordered_json::parse(*text, nullptr, false) : nlohmann::ordered_json();
}

inline void write_settings(const nlohmann::ordered_json& s) {
  std::filesystem::create_directories(config::data_dir());
  std::ofstream(config::settings_file()) << s.dump();
  core::settings_store().reload();
}

// The settings file changed outside the program, as by an edit by hand:
// nothing in the program is told.
inline void edit_settings_outside(const std::function<void(nlohmann::ordered_json&)>& change) {
  nlohmann::ordered_json s = read_settings();
  change(s);
  std::ofstream(config::settings_file()) << s.dump();
}

inline void settle(app::ManualScheduler& sched) {
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    sched.run_idle();
  }
}

}  // namespace brisquel::testing
