#pragma once
// What the benchmarks of the window share: the application offscreen (unless
// QT_QPA_PLATFORM names another platform) with the program's fonts and a
// data folder of its own, and the window signed in on a running run tab.

#include <QApplication>

#include "app/error_hook.h"
#include "app/kit/ui_theme.h"
#include "app/screens/screens.h"
#include "app/velmora.h"
#include "data_folder.h"

namespace brisquel::bench {

// Made first in main(), before any settings are stored: they go to its folder.
class WindowApp {
 public:
  WindowApp(int& argc, char** argv) : qapp_(offscreen(argc), argv) { kit::register_fonts(); }

 private:
  // Before the application is made: the platform is chosen as it starts.
  static int& offscreen(int& argc) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return argc;
  }

  app::BrisquelApplication qapp_;
  DataFolder data_;
};

// The window's screens installed, the main screen on the run tab of a
// running run, shown and drawn once.
inline void show_running_run_tab(app::Brisquel& w) {
  screens::install_screens(w);
  w.state().state_name = "MAIN";
  w.state().tab = "run";
  w.state().run_state = "RUNNING";
  w.show();
  w.render();
}

}  // namespace brisquel::bench
