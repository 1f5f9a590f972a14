#pragma once
// The run tab (tab key "run") and the window's one-second run step: the
// entry and ready screens with the setup steps 01-04, the live status screen
// of a run (figures, ladder, wait banner, side-order row, limit bar, step
// buttons, run log, session P&L graph) and the run controls. The decisions
// are the plain functions of app/view/run_view; this class only builds
// widgets, answers the tick's questions and runs the slow backend calls
// (start, stop, pause, restart, and the stop before a sign-out) on a worker
// whose answer comes back through the window's dispatcher.

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/fit/fit.h"
#include "app/kit/log_view.h"
#include "app/kit/round_widgets.h"
#include "app/kit/ui_theme.h"
#include "app/ui_loop.h"
#include "app/screens/room_box.h"
#include "app/screens/team_bar.h"
#include "app/view/money.h"
#include "app/view/run_view.h"
#include "core/clock.h"
#include "service/run_status.h"

namespace brisquel::app {
class Shell;
}

namespace brisquel::screens {

class PnlCard;
class PnlGraph;
class RndRow;

class RunTab : public QObject, public view::RunHost {
  Q_OBJECT
 public:
  explicit RunTab(app::Shell& w);
  ~RunTab() override;

  // _tab_run: the tab into `parent` (the tab content) and the footer.
  void build(QWidget* parent);

  // ---- seams ----
  // "now" of the tick (DB lobby loss, heartbeat grace); empty: the process clock.
  core::Clock* clock = nullptr;
  // false: the first tick leaves the backend's watchers and service loop
  // unstarted (tests run their passes by hand).
  bool start_backend_threads = true;
  // Message boxes titled app_title: a warning, and a yes/no question (true: yes).
  std::function<void(const std::string& text)> warn_box;
  std::function<bool(const std::string& text)> ask_box;
  // The Telegram alert row under the site strip, and the compact bankroll
  // section at the end of the status screen (owned by their screens); empty: none.
  std::function<void(QWidget* parent)> tg_alert_row;
  std::function<void(QWidget* parent)> fund_section;
  // Setup step 01's recovery and bust-stop boxes (owned by the bankroll screen); empty: none.
  std::function<void(QWidget* parent)> recovery_box, bust_stop_box;
  // The team step of the one-second tick (owned by the team panel); empty: none.
  std::function<void()> team_refresh_hook;

  // ---- run control ----
  void _do_open_stake();
  void _do_recheck();
  void _do_go_back();
  // With `refused`, a start that cannot go ahead (no runnable plan, the
  // casino not ready) hands its code, and the plan's text when the plan is
  // why, to it instead of asking or warning.
  using StartRefused = std::function<void(const std::string& code, const std::string& text)>;
  void _do_start();
  void _do_start(StartRefused refused);
  bool _reopen_for_start(const std::string& reason);
  void _back_to_ready();
  void _do_stop();
  void _do_pause();
  void _do_restart();
  void _do_set_step(int n);
  // Stops the run; a stake that stands is played out and booked first,
  // with the run tab on view, and the session ends after it.
  void _logout();
  void _after_logout();

  // ---- one-second step ----
  void _tick() { machine_.tick(); }
  // The 300 ms step of the limit bar's animation.
  // Answers whether the bar still moves.
  bool _bar_tick();
  view::RunMachine& machine() { return machine_; }
  void _follow_room();
  // The search's tables follow the lobby's.
  void _follow_rooms();
  void _refresh_status();
  // The service link's note (lost, and the bet records still waiting),
  // brought up to date in place every tick while either game's run tab shows.
  void _link_refresh();
  // A data file a run of either game could not write, told in a box once
  // per failure, whatever tab or screen shows.
  void _tell_write_failures();
  const std::string& stop_reason() const { return machine_._stop_reason; }

  // ---- setup steps ----
  void _set_shoe_end(const std::string& key);
  void _set_room_mode(const std::string& key);
  void _set_room(const std::string& value);
  std::vector<std::string> _room_list() const;

  // ---- log and graph ----
  std::string _ev_line(const core::EngineEvent& e) const { return texts()._ev_line(e); }
  void _clear_log();
  bool _pnl_open() const;
  int _pnl_window() const;
  bool _pnl_bars() const;
  void _toggle_pnl_graph();
  void _toggle_pnl_window();
  const view::PnlSeries& pnl() const;
  view::MoneyText& money() { return *money_; }
  // A start, stop, pause, restart or sign-out is on its way: the run controls wait.
  bool busy() const;
  bool signing_out() const { return signing_out_; }
  // Start shows but takes no press: a Stop was pressed a moment ago, or the
  // engine it stopped has not ended yet.
  bool start_held() const { return start_held_; }
  // How often a held Start looks again whether the stopped engine has ended.
  static constexpr int ENDED_CHECK_MS = 250;

  // What tests and the screenshot program look at.
  kit::LogView* log_view() const { return log_; }
  PnlGraph* graph() const;
  QWidget* rnd_row() const;
  const std::vector<QPointer<kit::RoundButton>>& step_buttons() const { return steps_; }
  QComboBox* room_box() const { return room_box_; }
  std::int64_t log_shown() const { return log_shown_; }
  // One full drawing of the graph into `target`; one pulse frame painted (benchmark).
  void draw_graph_into(QPaintDevice& target);
  // A blank picture of the graph's size, of the kind its cache keeps.
  QImage graph_blank() const;
  // The graph's cached picture once what is pending is painted, and how many
  // of its drawings were whole and how many only the last hand's part.
  QImage graph_shown();
  // All of the graph drawn again as its cached picture was laid out.
  QImage graph_whole_as_shown();
  std::pair<int, int> graph_draws() const;
  // First drawings of a new graph that took its predecessor's picture.
  int graph_adopted() const;
  void pulse_frame_now();
  // What the graph's next pulse frame paints of it.
  QRect graph_pulse_strip() const;

  // ---- RunHost ----
  void start_watchers() override;
  bool lobby_ready() override;
  bool entering() override;
  std::string enter_step() override;
  void reset_enter() override;
  view::RunRead status() override;
  void apply_rules() override;
  bool needs_restart() override;
  void restart_bot() override;
  void stop_bot() override;
  void stop_bot_then(std::function<void()> then) override;
  std::optional<std::string> heartbeat_state() override;
  double last_ok() override;
  void clear_token() override;
  std::string screen() override;
  bool run_tab_shown() override;
  bool site_is_db() override;
  void render() override;
  void refresh_status() override;
  void feed_pnl() override;
  std::string ev_line(const core::EngineEvent& e) override { return _ev_line(e); }
  void update_banner_check() override;
  void to_login(bool update) override;
  void login_message(const std::string& key) override;
  void per_second() override;
  void team_refresh() override {
    if (team_refresh_hook) team_refresh_hook();
  }

 private:
  view::EventText texts() const;
  config::Settings start_settings() const;
  std::string cur_bet_mode() const;
  void status_screen(QWidget* parent, QWidget* footer);
  void logged_in_screen(QWidget* parent, QWidget* footer);
  void wait_stake_screen(QWidget* parent, QWidget* footer);
  void ready_screen(QWidget* parent, QWidget* footer);
  void _mode_selector(QWidget* parent);
  void room_choice(QWidget* parent);
  void _pnl_card(QWidget* parent);
  void _append_log(const service::RunStatus& s);
  void _feed_pnl(const service::RunStatus& s);
  void _rnd_row_update(const service::RunStatus& s);
  void _run_bar_update(const service::RunStatus& s);
  void paint_steps(std::int64_t cur);
  // Lays the ladder out again for the budget and marks the step's cell.
  // ladder_amount: the plan's whole ladder when the caller has it (nothing: read it here).
  // `plan`: the plan's amounts when the caller has just read them.
  void fill_ladder(int step, std::optional<double> ladder_amount = std::nullopt,
                   const std::vector<double>* plan = nullptr);
  void warn(const std::string& text);
  bool ask(const std::string& text);
  void after_start(bool ok, const std::string& error);
  // Runs `call` on calls_ with `flag` set (the run controls wait) until its
  // answer reaches `then` on the window's thread.
  void on_worker(bool RunTab::*flag, std::function<bool()> call,
                 std::function<void(bool ok, const std::string& error)> then);
  // The window's P&L card, shared with the blackjack screen.
  PnlCard& card() const;

  // The tick's clock: the `clock` seam when set, else the process clock.
  class ClockRef final : public core::Clock {
   public:
    explicit ClockRef(RunTab* t) : t_(t) {}
    double now() override { return pick().now(); }
    double wall_now() override { return pick().wall_now(); }
    bool sleep_for(core::Seconds d, const core::StopEvent* stop) override { return pick().sleep_for(d, stop); }

   private:
    core::Clock& pick() { return t_->clock ? *t_->clock : sys_; }
    RunTab* t_;
    core::SystemClock sys_;
  };

  app::Shell& w_;
  ClockRef clock_ref_;
  std::string hb_msg_;  // the heartbeat's message key; "" for none (the machine writes it)
  view::RunMachine machine_;
  std::unique_ptr<view::MoneyText> money_;
  std::int64_t log_shown_ = 0;
  std::set<std::string> told_writes_;  // the write failures told (their keys)
  bool busy_ = false;      // a start, pause or restart runs on calls_
  // Looks again every 200 ms until no hand is in play, then signs out.
  void sign_out_when_booked();
  bool stopping_ = false;  // a stop runs on calls_
  bool signing_out_ = false;  // the engine stops on calls_; the session ends after
  // After a Stop press, Start (in the place Stop had) waits until that click,
  // and a double click's second one, is over and the engine has ended.
  bool start_held_ = false;
  int hold_gen_ = 0;
  void hold_start();
  // After a Start press, the run's controls (Pause, Restart, Stop in the
  // place Start had) wait likewise: a double click on Start stays a Start.
  bool controls_held_ = false;
  int controls_gen_ = 0;
  void hold_controls();
  void release_start(int gen);
  // Whether the status screen was built showing a hand finished after Stop,
  // and whether the last status read said so.
  bool finishing_shown_ = false, finishing_seen_ = false;
  app::CallChain calls_;

  QPointer<kit::LogView> log_;
  QPointer<TeamBar> bar_;
  QPointer<RndRow> rnd_;
  QPointer<QWidget> wait_box_;
  QPointer<QLabel> wait_lbl_;
  bool wait_on_ = false;
  bool feed_live_ = false;  // the P&L series follows a run that has not yet ended
  // The status card's head as drawn: the tick redraws it in place on a change.
  QPointer<QLabel> head_dot_, head_title_;
  view::StatusHead head_shown_;
  void paint_head(const view::StatusHead& head);
  QPointer<QPlainTextEdit> ladder_;
  fit::FontCache fonts_;
  view::MonoFit mono_fit_{fit::mono_measure(fonts_, kit::mono_font())};
  // _fit_mono: MONO bold at the largest size from `start` down to 6 at which `text` fits `width_px`.
  QFont fit_mono(const std::string& text, int width_px, int start);
  // _run_ladder_budget: nothing until a card first reports its width; a new
  // card starts from the last one's and reports its own once laid out.
  std::optional<int> run_ladder_budget_;
  // What the ladder box shows now: its text and the marked cells (line, from, to); nothing for a new box.
  using LadderShown = std::pair<QString, std::optional<std::tuple<int, int, int>>>;
  std::optional<LadderShown> ladder_shown_;
  std::vector<QPointer<kit::RoundButton>> steps_;
  std::optional<std::int64_t> steps_painted_;  // the step the buttons of steps_ show marked
  view::EventLines log_lines_;
  QPointer<RoomBox> room_box_;
  QPointer<QLabel> rooms_loading_;  // shown until the lobby lists its tables
  QString room_typed_;               // the search's text, carried across renders
  bool room_focus_ = false;          // the search held the focus when last seen
};

// Builds the run tab into the window and hooks the one-second step and the
// bar animation beside any already there.
void install_run_tab(app::Shell& w);

}  // namespace brisquel::screens
