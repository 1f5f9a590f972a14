// The window's shell in its states and the methods and bet tabs as their
// whole content, for the screenshot program and the fit test.

#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QPointer>
#include <QThread>
#include <cmath>
#include <stdexcept>

#include "app/kit/round.h"
#include "app/kit/ui_theme.h"
#include "app/offline_backend.h"
#include "app/screens/bet_tab.h"
#include "app/screens/screens.h"
#include "app/screenshots_states.h"
#include "app/velmora.h"
#include "core/config.h"
#include "core/settings_store.h"

namespace brisquel::sheets {

namespace shell_sheet {
// Shared by the whole program. `window_options` copies it when called, so a new screen affects
// windows built afterwards and not those already open.
Screen shown_on;
bool pictures = false;
}  // namespace shell_sheet

// Sizes are divided by the ratio and rounded, then the bar is taken off the height. 1920 x 1080 at
// 1.25 with a bar of 48 gives 1536 x 816: 864 less 48. The ratio must not be zero.
Screen screen_of(int w, int h, double ratio, int bar) {
  // The task bar keeps its size in logical pixels at every scale.
  return {QRect(0, 0, int(std::lround(w / ratio)), int(std::lround(h / ratio)) - bar), ratio};
}
void set_screen(const Screen& s) { shell_sheet::shown_on = s; }
const Screen& screen() { return shell_sheet::shown_on; }
void set_for_pictures(bool on) { shell_sheet::pictures = on; }
bool for_pictures() { return shell_sheet::pictures; }

// Starts from the offscreen options and replaces just the screen area and ratio. The backend and
// scheduler are passed as plain pointers, so the callers here declare both before the window.
app::Brisquel::Options window_options(service::BackendApi* backend, app::UiScheduler* scheduler) {
  auto o = app::Brisquel::offscreen(backend, scheduler);
  o.screen = shell_sheet::shown_on.area;
  o.device_ratio = shell_sheet::shown_on.ratio;
  return o;
}

// More than one child in the "referral" widget is taken as the sign that the answer is drawn. A
// window without that widget returns at once. The sleep gives the worker time, and `settle` lets
// its answer reach the window, up to 1000 times.
void await_workers(QWidget* window, const std::function<void()>& settle) {
  // Guarded, because settling may delete the widget during a rebuild; the pointer then turns null
  // and the loop ends instead of reading a dead object.
  QPointer<QWidget> ref = window->findChild<QWidget*>(QStringLiteral("referral"));
  for (int i = 0; i < 1000 && ref && ref->children().size() <= 1; ++i) {
    QThread::msleep(2);
    settle();
  }
}

// Notes the current folders before any state moves them. If the temporary folder cannot be made it
// throws, and since nothing has been changed by then, nothing needs putting back.
KeepBase::KeepBase()
    : base_(config::base_dir()), res_(config::res_dir()), states_(std::make_unique<QTemporaryDir>()) {
  if (!states_->isValid()) throw std::runtime_error("no temporary folder for the states");
}

// The folder is set before the reload, which would otherwise read the last state's settings again.
// The temporary folder itself goes after this body, as a member, when the settings no longer point
// into it.
KeepBase::~KeepBase() {
  config::set_base_dir(base_, res_);
  core::settings_store().reload();
}

// Counts up before naming, so the first folder is "1" and no name is used twice within one keeper.
// The keeper must outlive the folder, since the path lies inside its temporary folder.
StateDir::StateDir(KeepBase& kept)
    : path_(std::filesystem::path(kept.states_->path().toStdString()) / std::to_string(++kept.made_)) {
  std::filesystem::create_directory(path_);
}

// Uses the form that reports through an error code, because an exception leaving a destructor
// would end the program.
StateDir::~StateDir() {
  std::error_code ec;  // what cannot go now goes with the states' folder
  std::filesystem::remove_all(path_, ec);
}

// Must run before the state's window is built, so the window starts from these settings. `data`
// has to stay alive as long as the window may save.
void fresh_settings(const StateDir& data, const std::string& lang, int pct, config::Settings settings) {
  // Comes before the update so that the save lands in the state's folder and not in the program's
  // own. The resource folder is passed back unchanged.
  config::set_base_dir(data.path(), config::res_dir());
  // The whole document is replaced and saved in the new folder: reading
  // the folder first (no file there: the shipped defaults, parsed) would
  // only be thrown away.
  core::settings_store().update([&](config::Settings& d) {
    // The replacement comes first and the language and scale after it, so these win over the same
    // keys in `settings`.
    d = std::move(settings);
    d["lang"] = lang;
    d["ui_scale"] = pct;
    d["ui_scale_v3"] = true;
  });
  // The icon and glow caches keep pictures by look and size, so they serve
  // every state of one scale; a new scale starts them afresh.
  static int cached_at = 0;
  // Starting at 0 makes the first call clear the caches too. Calls at 100, 100 and 150 clear them
  // on the first and the third.
  if (pct != cached_at) {
    kit::clear_icons();
    kit::clear_round_cache();
    cached_at = pct;
  }
}

// Named, not anonymous: the screenshot files compile in one batch and
// share helper and table names.
namespace shell_sheet {

// Lets deferred deletes, layouts and "when idle" calls run.
void settle(app::ManualScheduler& sched) {
  // Several rounds, because an idle call may post events or delete widgets, and those are dealt
  // with only in the next round.
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    sched.run_idle();
  }
}

// The offline backend with service picks and a read chip row, for the tabs
// that show them.
class ShotBackend : public app::OfflineBackend {
 public:
  // The three picks carry different optional fields: the first a hint and `rep`, the second a
  // country, the third names alone.
  std::vector<nlohmann::json> get_picks() const override {
    return {{{"no", 1}, {"name_en", "Anchor"}, {"name_ko", "앵커"}, {"hint_en", "(8+ steps · tie side bet)"}, {"rep", true}},
            {{"no", 2}, {"name_en", "Marathon"}, {"name_ko", "마라톤"}, {"country", "kr"}},
            {{"no", 5}, {"name_en", "Climber"}, {"name_ko", "클라이머"}}};
  }
  std::vector<double> get_chip_denoms() const override { return chips; }
  // Tied to `chips`, so a currency is never answered without a chip row to go with it.
  std::string chips_currency() const override { return chips.empty() ? "" : "$"; }
  std::vector<double> chips;
};

}  // namespace shell_sheet

// Runs the same list of states for both games: four fixed ones and then one per tab, taken from
// the window's own lists, so a new tab gets its picture without a change here.
int shell_states(const std::string& lang, int pct, const Visit& visit) {
  KeepBase kept;
  using namespace shell_sheet;
  int shown = 0;
  for (const std::string screen : {"main", "bj_main"}) {
    const bool bj = screen == "bj_main";
    const std::vector<std::string>& tabs = bj ? app::Brisquel::BJ_TABS : app::Brisquel::TABS;
    std::vector<std::string> states{"signed_out", "signed_in", "lang_menu", "safe_error"};
    for (const std::string& t : tabs) states.push_back("tab_" + t);
    for (const std::string& state : states) {
      const StateDir data(kept);
      fresh_settings(data, lang, pct);
      app::OfflineBackend backend;
      // The user record alone makes the difference between signed out and in; the window is put on
      // its main screen either way.
      if (state != "signed_out") backend.user_rec = {{"user_id", "demo01"}};
      app::ManualScheduler sched;
      app::Brisquel win(window_options(&backend, &sched));
      screens::install_screen_builders(win);
      win.state().state_name = bj ? "BJ_MAIN" : "MAIN";
      if (bj) win.state().cur_game = "evo_blackjack";  // the screen's line names the game played
      if (state == "safe_error")
        win.hooks().team_builder = [](QWidget*) { throw std::runtime_error("team state could not be read"); };
      // Picks which game's tab field to write, then drops the four characters of "tab_": `tab_run`
      // becomes "run". States without the prefix keep the window's default tab.
      if (state.rfind("tab_", 0) == 0) (bj ? win.state().bj_tab : win.state().tab) = state.substr(4);
      win.render();
      win.show();
      settle(sched);
      await_workers(&win, [&sched] { settle(sched); });
      // Opened last, after the workers have answered, so settling a rebuild does not come between
      // the open menu and its picture. It is closed after the visit, before the window goes.
      QMenu* menu = state == "lang_menu" ? win._lang_menu() : nullptr;
      settle(sched);
      if (!visit({QString::fromStdString(screen + "-" + state), &win, &win, menu})) return -1;
      if (menu) menu->close();
      ++shown;
    }
  }
  return shown;
}

// Hands over the tab's content widget and not the window, so parts that would need scrolling are
// in the picture as well.
int tab_states(const std::string& lang, int pct, const Visit& visit) {
  KeepBase kept;
  using namespace shell_sheet;
  using Json = config::Settings;
  // One list for the five method kinds: it mixes entries switched on and off, and named and
  // unnamed. Only `pat_kind` changes between those states.
  const Json saved = Json::array(
      {Json{{"type", "shape"}, {"name", ""}, {"num", 1}, {"on", true}, {"seq", {1, 1, 2, 1, 2, 2, 2, 2, 2, 2, 2}}, {"bet", 2}, {"mode", "wait"}},
       Json{{"type", "pj"}, {"name", "ping-pong"}, {"num", 2}, {"on", true}, {"pj", {"o", "s", "o"}}, {"advance", "lose"}},
       Json{{"type", "seat"}, {"name", ""}, {"num", 3}, {"on", false}, {"seat", {1, 1, 2, 2, 1, 1, 2}}},
       Json{{"type", "shape"}, {"name", ""}, {"num", 4}, {"on", false}, {"seq", {2, 2, 1}}, {"bet", 1}, {"mode", "follow"}},
       Json{{"type", "vesk"}, {"pick", 2}, {"name", "Marathon"}, {"on", false}},
       Json{{"type", "ai"}, {"name", ""}, {"on", false}}});
  const Json tables = Json::array(
      {Json{{"name", ""}, {"method", "martin"}, {"base", 10}, {"mult", 2.0}, {"steps", 4}, {"raw", Json::array()},
            {"amounts", {10, 20, 40, 80}}, {"tie", Json::array()}, {"tie_on", false}, {"paroli_on", true}, {"paroli_n", 2}},
       Json{{"name", ""}, {"method", "fixed"}, {"base", 5}, {"raw", {5, 10, 25, 50, 100, 200}},
            {"amounts", {5, 10, 25, 50, 100, 200}}, {"tie", {0, 2, 4, 10, 20, 40}}, {"tie_on", true}}});
  struct State {
    const char* name;
    Json settings;
    bool chips, adv;
  };
  std::vector<State> states;
  // Chips and the advanced part are left off here; they matter to the bet states below.
  for (const char* kind : {"vesk", "shape", "pj", "seat", "ai"})
    states.push_back({kind, Json{{"pat_kind", kind}, {"patterns", saved}, {"edit_pj", {"o", "s", "s", "o", "o", "s", "o", "s"}}}, false, false});
  states.push_back({"bet_empty", Json::object(), false, false});
  states.push_back({"bet_ties", Json{{"bet_base", 10}, {"fixed_amounts", {10, 20, 40, 80, 160}}, {"tie_on", true},
                                     {"tie_amounts", {0, 2, 4, 10, 20}}, {"paroli_on", true}, {"paroli_n", 2}}, true, false});
  // Holds an amount with three decimals, 2.005, among whole ones, and is the one state that asks
  // for the advanced part.
  states.push_back({"bet_advanced", Json{{"bet_base", 1}, {"fixed_amounts", {1, 2.005, 4}}, {"banker_fee", true}}, true, true});
  states.push_back({"bet_tables", Json{{"bet_base", 10}, {"fixed_amounts", {10, 20, 40, 80}}, {"bet_tables", tables}, {"active_bet", 1}}, true, false});
  int shown = 0;
  for (const auto& st : states) {
    const StateDir data(kept);
    fresh_settings(data, lang, pct, st.settings);
    ShotBackend backend;
    backend.user_rec = {{"user_id", "demo01"}};
    if (st.chips) backend.chips = {1, 5, 25, 100, 500};
    app::ManualScheduler sched;
    app::Brisquel win(window_options(&backend, &sched));
    screens::install_screen_builders(win);
    win.state().state_name = "MAIN";
    const std::string name = st.name;
    // The prefix decides the tab: `bet_ties` opens "bet", while `shape` has no such prefix and
    // opens "pattern".
    win.state().tab = name.rfind("bet", 0) == 0 ? "bet" : "pattern";
    win.render();
    win.show();
    settle(sched);
    // Needs the first settling, since the tab is looked up among widgets that the render has made;
    // the settling after it lays out what the toggle changed.
    if (st.adv)
      if (auto* bet = win.findChild<screens::BetTab*>("bet_tab")) bet->_toggle_adv();
    settle(sched);
    QWidget* content = win.tab_content();
    const std::string stem = "main-" + (win.state().tab == "bet" ? name : "pattern_" + name);
    // A window without tab content ends the walk with -1, the same answer as a visitor that stops
    // it.
    if (!content || !visit({QString::fromStdString(stem), content, &win})) return -1;
    ++shown;
  }
  return shown;
}

}  // namespace brisquel::sheets
