#pragma once
// The blackjack screen (BJ_MAIN): its four tabs (run, bet, rules, settings)
// inside a scroll area with a fixed footer, rebuilt only when the tab's
// signature (tab, ready, running, entry step) changes. The run tab opens the
// table, starts and stops the engine and refreshes its status card, P&L
// graph, count board and run log in place every second; the other tabs edit
// the settings' blackjack block. The decisions and texts are the plain
// functions of app/view/bj_view; this class only builds widgets, reads the
// backend's stored values and runs the engine's start and stop on a worker.

#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.h"
#include "app/ui_loop.h"
#include "app/view/bj_view.h"
#include "app/view/money.h"
#include "app/view/run_view.h"
#include "blackjack/bj_contract.h"

class QLineEdit;

namespace brisquel::kit {
class RoundButton;
}

namespace brisquel::screens {

class BjScreen : public QObject {
  Q_OBJECT
 public:
  explicit BjScreen(app::Shell& w);
  ~BjScreen() override;

  // The current tab into `parent` (the window's tab holder).
  void build(QWidget* parent);

  // ---- seams ----
  // Whether the chosen provider is Pragmatic; empty: asked of the dispatch.
  std::function<bool()> is_pp;
  // The rows of the provider's last lobby scan (the readers' copies);
  // nothing when the read failed. Empty: the process's readers.
  std::function<std::optional<std::vector<blackjack::BJLobbyRow>>(bool pp)> lobby_rows;

  // ---- frame ----
  void _bj_build_tab();
  view::bj::Sig _bj_state() const;

  // ---- actions and tick ----
  void _bj_do_open();
  void _bj_do_start();
  void _bj_do_stop();
  void _bj_tick(bool force = false);

  // ---- what tests and the screenshot program look at ----
  const std::optional<view::bj::Sig>& built_sig() const { return sig_; }
  int builds() const { return builds_; }
  bool autostart_armed() const { return autostart_; }
  // Start shows but takes no press: a Stop was pressed a moment ago.
  bool start_held() const { return start_held_; }
  QWidget* content() const { return content_; }
  QWidget* footer() const { return footer_; }
  QScrollArea* scroll() const { return scroll_; }
  QLabel* ref(const std::string& key) const;
  QPlainTextEdit* log_view() const { return log_; }
  const view::bj::RunLog& run_log() const { return log_lines_; }
  // The window's P&L series, which both games' cards draw.
  const view::PnlSeries& pnl() const;
  // How often a status-card label's text or colour was written.
  int label_writes() const { return label_writes_; }
  bool busy() const { return busy_; }

 private:
  config::Settings& doc();
  config::Settings& block();
  void save();
  std::string money(double v);
  view::bj::Money money_fn();
  bool pp();
  void apply_block();
  void rebuild_later();

  // run tab
  void _bj_tab_run(QWidget* parent);
  void entry_face(QWidget* parent);
  void table_face(QWidget* parent);
  QLabel* _bj_kv(QWidget* parent, const std::string& key, bool mono);
  void _bj_foot(const QString& text, std::string_view kind, std::function<void()> command);
  void _bj_set_if(QLabel* label, const std::string& text, const std::string& colour);
  void fill_card();
  void _bj_board_tick();
  void _bj_append_log(const nlohmann::json& status);
  void feed_graph(const nlohmann::json& status);
  // Runs `call` on calls_; the footer's button waits until its answer is back,
  // then `then` runs on this thread before the tab is built again.
  void on_worker(std::function<bool()> call, std::function<void()> then = {});
  // Holds Start for kit::start_hold_ms() after a Stop press, and Stop as
  // long after a Start press.
  void hold_start();
  void hold_stop();
  void hold(bool BjScreen::*held, int BjScreen::*gen_of);

  // bet, rules and settings tabs
  void _bj_tab_bet(QWidget* parent);
  void _bj_tab_rules(QWidget* parent);
  void _bj_tab_settings(QWidget* parent);
  void _bj_ladder_box(QWidget* parent);
  void _bj_count_card(QWidget* parent);
  void _bj_ramp_box(QWidget* parent);
  QLineEdit* _bj_entry(QWidget* parent, const std::string& key, const std::string& label_key, view::bj::FieldKind kind);
  void _bj_check(QWidget* parent, const std::string& key, const std::string& label_key, bool rebuild);
  void _bj_choice(QWidget* parent, const std::string& key, const std::string& label_key,
                  const std::vector<std::pair<nlohmann::json, std::string>>& items);
  QLabel* _bj_save_btn(QWidget* parent, std::function<std::string()> what, bool fund = false);
  QWidget* section(QWidget* parent, const std::string& title_key, const std::string& sub_key = "");
  QLabel* caption(QWidget* parent, const std::string& text, int above = 6);
  // Scrolls the page so that `what` shows whole.
  void show_in_view(QWidget* what);

  app::Shell& w_;
  std::unique_ptr<view::MoneyText> money_;
  QPointer<QWidget> holder_;
  QPointer<QWidget> content_, footer_;
  QPointer<QScrollArea> scroll_;
  std::optional<view::bj::Sig> sig_;
  int builds_ = 0;
  bool autostart_ = false;
  int autostart_unready_ = 0;  // ticks the armed start saw the lobby without a readable table
  bool busy_ = false;
  // After a Stop, Start waits until the stopping click (and a double
  // click's second one) is over: the button changes its meaning in place.
  bool start_held_ = false;
  int hold_gen_ = 0;
  // After a Start, Stop waits likewise: a double click on Start stays a Start.
  bool stop_held_ = false;
  int stop_hold_gen_ = 0;
  // Why the last Start started nothing ("" none); shown until the next press.
  std::string refusal_;
  bool footer_line_ = false;
  std::map<std::string, QPointer<QLabel>> refs_;
  QPointer<QWidget> board_box_;
  std::vector<std::string> board_ids_;
  std::map<std::string, QPointer<QLabel>> board_values_;
  QPointer<QPlainTextEdit> log_;
  view::bj::RunLog log_lines_;
  QPointer<QLabel> ladder_msg_;
  // The status card's head as drawn: the tick redraws it in place on a change.
  QPointer<QLabel> head_dot_;
  std::string head_dot_colour_;
  void paint_head(const view::StatusHead& head);
  int label_writes_ = 0;
  app::CallChain calls_;  // declared last: joined before the rest goes
};

// Puts the blackjack screen into the window: the four tab builders and the
// blackjack step after the window's one-second tick.
void install_blackjack(app::Shell& w);

}  // namespace brisquel::screens
