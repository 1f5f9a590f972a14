#pragma once
// The one catch point for an exception that escapes a UI callback (a button
// handler, a timer, a queued result): the application's notify() catches
// it, appends one entry to data/error.log and hands a short line to the
// window's notice hook. The program goes on. The application also picks
// the event loop it runs on.

#include <QApplication>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "core/error_log.h"

namespace brisquel::app {

namespace detail {
// Chooses Qt's own UNIX event loop over glib's before the application
// exists (it reads the choice once, at start). glib's loop writes its
// wake-up descriptor for every posted event, and a tab's build posts
// hundreds. A value the user set is kept; ours is taken back once the
// application exists, so the browser we start never sees it. Nothing on Windows.
struct EventLoopChoice {
  EventLoopChoice();
  void made();  // the application exists
  bool set_here = false;
};
}  // namespace detail

// The base order matters: the event loop is chosen before QApplication is made.
class BrisquelApplication : private detail::EventLoopChoice, public QApplication {
 public:
  BrisquelApplication(int& argc, char** argv) : QApplication(argc, argv) { made(); }
  bool notify(QObject* receiver, QEvent* event) override;
};

using core::error_entry;
// The line the notice hook gets: the same in every language, the message cut
// to 60 characters.
std::string error_toast(std::string_view what);

// report_callback_exception: logs and notifies; never throws.
void report_callback_exception(std::string_view type, std::string_view what);
// Where the short line goes (the window sets it; empty: nowhere).
void set_error_toast(std::function<void(const std::string&)> toast);

}  // namespace brisquel::app
