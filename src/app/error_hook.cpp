/*
 * Turns an exception that leaves an event handler into a log entry and a short notice. notify()
 * catches it and passes a readable type name and the message to report_callback_exception(), which
 * logs them with a stack trace before it calls the hook, so a failing hook cannot cost the entry.
 * The hook is a single function for the whole process, replaced by set_error_toast().
 */
#include "app/error_hook.h"

#include <cstdlib>
#include <exception>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>  // GCC and Clang, MinGW among them
#endif
#if defined(__GLIBC__)
#include <execinfo.h>
#endif

#include "core/error_log.h"
#include "core/text.h"

namespace brisquel::app {

namespace {

std::function<void(const std::string&)>& toast_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::string demangle(const char* name) {
#if defined(__GNUC__)
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (d && status == 0) {
    std::string out(d);
    std::free(d);
    return out;
  }
  std::free(d);
#endif
  // MSVC's names are readable already but carry their kind.
  const std::string out = name;
  // "class std::bad_alloc" becomes "std::bad_alloc".
  for (const char* kind : {"class ", "struct "})
    if (out.rfind(kind, 0) == 0) return out.substr(std::char_traits<char>::length(kind));
  return out;
}

// The stack of the catch point: where the failed callback was dispatched.
std::string trace_here() {
  std::string out;
#if defined(__GLIBC__)
  void* frames[48];
  int n = backtrace(frames, 48);
  if (char** names = backtrace_symbols(frames, n)) {
    // Frame 0 is the backtrace() call's own place, so it is left out.
    for (int i = 1; i < n; ++i) out += std::string("  ") + names[i] + "\n";
    // One free is enough: the array and its strings share one block.
    std::free(names);
  }
#endif
  return out;
}

}  // namespace

std::string error_toast(std::string_view what) { return "오류가 났습니다 · " + core::utf8_cut(what, 60); }

void report_callback_exception(std::string_view type, std::string_view what) {
  core::log_error(type, what, trace_here());
  try {
    // An empty hook is skipped, as calling it would throw.
    if (toast_hook()) toast_hook()(error_toast(what));
  } catch (...) {
  }
}

void set_error_toast(std::function<void(const std::string&)> toast) { toast_hook() = std::move(toast); }

detail::EventLoopChoice::EventLoopChoice() {
#ifndef _WIN32
  set_here = !qEnvironmentVariableIsSet("QT_NO_GLIB");
  if (set_here) qputenv("QT_NO_GLIB", "1");
#endif
}

void detail::EventLoopChoice::made() {
  if (set_here) qunsetenv("QT_NO_GLIB");
}

bool BrisquelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    report_callback_exception(demangle(typeid(e).name()), e.what());
  } catch (...) {
    report_callback_exception("unknown exception", "");
  }
  // The receiver did not finish, so the event counts as unhandled.
  return false;
}

}  // namespace brisquel::app
