#pragma once
// Every state of the window's screens that the screenshot program renders,
// built one at a time in a language and UI scale and handed, while shown,
// to a visitor: the screenshot program writes it to a PNG file, the fit
// test checks that nothing in it reaches past the window's width.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QRect>
#include <QString>

#include "app/velmora.h"
#include "core/config.h"

class QTemporaryDir;
class QWidget;

namespace brisquel::sheets {

struct Shown {
  QString name;       // "<screen>-<state>"; the file is "<name>-<lang>-<scale>.png"
  QWidget* picture;   // what is grabbed: the window, a tab's whole content or a panel
  QWidget* window;    // the window the state was built in
  QWidget* popup = nullptr;  // an open pop-up, painted over the picture where it opened
};
// Answers false to stop the walk.
using Visit = std::function<bool(const Shown&)>;

// The screen the states' windows open on: its usable area in logical
// pixels and the device pixel ratio the window is told (the system's
// display scale, which Qt applies). A full HD screen at 100 % unless set.
struct Screen {
  QRect area{0, 0, 1920, 1080};
  double ratio = 1.0;
};
// A screen of `w` x `h` device pixels at the system scale `ratio`, a task
// bar of `bar` pixels (at 100 %) along its bottom.
Screen screen_of(int w, int h, double ratio, int bar = 48);
void set_screen(const Screen& s);
const Screen& screen();
// Whether states are built for their pictures (the screenshot program):
// a state whose graph draws at its laid-out width is then rendered once
// more after its first layout. The layout is the same either way, so the
// fit test, which checks layouts, leaves it off.
void set_for_pictures(bool on);
bool for_pictures();
// Waits (two seconds at most) until what a worker's answer draws is there:
// the settings tab's referral section. `settle` runs between looks.
void await_workers(QWidget* window, const std::function<void()>& settle);

// A state's window: offscreen, on the screen set.
app::Brisquel::Options window_options(service::BackendApi* backend, app::UiScheduler* scheduler);

// Held by each states function below: every state is built in a temporary
// folder of its own (fresh_settings), and when the function returns, the
// base folder it found is the program's again, settings read from there.
// Left pointing at the last state's removed folder, the next settings save
// (a test's own) would make that folder again and leave it behind.
class KeepBase {
 public:
  KeepBase();
  ~KeepBase();
  KeepBase(const KeepBase&) = delete;
  KeepBase& operator=(const KeepBase&) = delete;

 private:
  friend class StateDir;
  std::filesystem::path base_, res_;
  // The states' folders are numbered inside one temporary folder: a fresh
  // uniquely named folder per state cost more than many a state's build.
  std::unique_ptr<QTemporaryDir> states_;
  int made_ = 0;
};

// One state's empty folder, removed with everything in it when it ends.
class StateDir {
 public:
  explicit StateDir(KeepBase& kept);
  ~StateDir();
  StateDir(const StateDir&) = delete;
  StateDir& operator=(const StateDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the settings at the state's empty folder holding `settings` in
// the language and scale, and empties the kit's caches, so nothing of the
// state before shows in the next.
void fresh_settings(const StateDir& data, const std::string& lang, int pct,
                    config::Settings settings = config::Settings::object());

// Each answers how many states it showed, or -1 when the visitor stopped it.
// The window's shell: signed out and in, the language menu, a failing
// screen, every tab of both games (`main-…`, `bj_main-…`).
int shell_states(const std::string& lang, int pct, const Visit& visit);
// The methods tab per kind and the bet tab in its states, as their whole
// content (`main-pattern_<kind>`, `main-bet_…`).
int tab_states(const std::string& lang, int pct, const Visit& visit);
// The sign-in and sign-up screens and the banners (`login-…`, `signup-…`, `main-…`).
int login_states(const std::string& lang, int pct, const Visit& visit);
// The bankroll panel, the recovery and bust-stop cards, the settings tab and
// the Telegram row with its QR window (`fund-…`, `settings-…`, `tg-…`).
int fund_states(const std::string& lang, int pct, const Visit& visit);
// The run tab in each run state (`run-…`).
int run_states(const std::string& lang, int pct, const Visit& visit);
// The blackjack screen for the Evolution and Pragmatic tables
// (`bj-<provider>-<state>`; tall tabs also as their whole content, `…-full`).
int bj_states(const std::string& lang, int pct, const Visit& visit);
// The team panel: the strip, the none, invited and team views for a leader
// and a member, a stopped team counting down, and the settings tab's team
// section (`team-…`).
int team_states(const std::string& lang, int pct, const Visit& visit);
// The window's message boxes: the team's questions before Remove and
// Disband, a refused team call, the casino-not-ready question and the
// boxes before any window (`dialog-…`).
int dialog_states(const std::string& lang, int pct, const Visit& visit);

}  // namespace brisquel::sheets
