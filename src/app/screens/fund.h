#pragma once
// The bankroll and limits panel (compact on the run tab during and after a
// run, full on the blackjack bet tab) and the recovery and bust-stop cards.
// One FundPanel per window holds the panel's texts, which outlive its
// widgets: the capital follow and a pending commit work on the last texts
// whether or not the panel is on screen. The decisions are in view/fund.

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/view/fund.h"
#include "app/view/money.h"

namespace brisquel::app {
class Shell;
}
namespace brisquel::kit {
class BoolVar;
}
namespace brisquel::fit {
class BigCheck;
}

namespace brisquel::screens {

class KeptFrame;

class FundPanel : public QObject {
  Q_OBJECT
 public:
  // The window's one panel (made on first use).
  static FundPanel& of(app::Shell& w);
  explicit FundPanel(app::Shell& w);
  ~FundPanel() override;

  // _fund_section: the panel into `parent`.
  void _fund_section(QWidget* parent, bool compact = false);
  // _recovery_box, _bust_stop_box: the two cards into `parent`.
  void _recovery_box(QWidget* parent);
  void _bust_stop_box(QWidget* parent);

  void _set_capital(double amount);
  void _save_fund();
  void _auto_capital_tick();
  double _ladder_amount() const;
  double _base_amount() const;
  void _update_fund_calc();
  void _read_balance();
  void _toggle_tp() { toggle(0); }
  void _toggle_sl() { toggle(1); }
  void _toggle_tr() { toggle(2); }
  void _commit_limits();
  void _refresh_profit_disp();
  void _do_profit_reset();
  void _recovery_info_refresh();

  // What tests and the screenshot program look at.
  bool built() const { return built_; }
  QLineEdit* capital_field() const { return cap_; }
  QLineEdit* amount_field(int row) const { return amt_[row]; }
  QLineEdit* pct_field(int row) const { return pct_[row]; }
  QLabel* help_label() const { return help_; }
  QLabel* recovery_line() const { return rec_info_; }
  QLineEdit* recovery_field() const { return rec_mult_; }
  const view::fund::PanelTexts& texts() const { return texts_; }
  const std::string& capital_text() const { return cap_text_; }

 private:
  std::string money(double v);
  void _auto_read_balance();
  void _capital_typed(const std::string& text, bool by_program);
  void _refresh_limit_pcts();
  double _limit_capital() const;
  void toggle(int kind);
  void schedule_commit();
  void apply_limits();
  void set_text(QLineEdit* e, const std::string& text);
  QLineEdit* field(QWidget* parent, int chars, bool mono_bold, const char* fg, bool border);
  void bind_commit(QLineEdit* e);
  QWidget* amt_pct_pair(QWidget* parent, int row, const char* fg);
  QWidget* amt_pct_card(QWidget* parent, int row, const char* label_key, const char* bg, const char* bd, const char* fg);
  QWidget* restart_row(QWidget* parent, int kind);
  QWidget* time_picker(QWidget* parent, std::string* bound);
  // The compact panel's language, look and switches, for the kept one's comparison.
  std::string compact_look() const;
  // The kept compact panel shows what a build with `next` and `look` would.
  bool kept_shows(const view::fund::PanelTexts& next, const std::string& look) const;
  void on_amount(int row);
  void on_pct(int row);
  void rec_mult_edit(bool now);
  // What the panel's figures measure: the blackjack block on the blackjack
  // screen, the active bet table elsewhere.
  struct Plan {
    double base = 0;    // step 1
    double ladder = 0;  // one full ladder, ties included
    const char* empty_key = "no_amounts";  // the help without a plan: where this screen sets it
  };
  Plan plan_on_screen() const;
  // get_balance on a worker; `done` runs on the UI thread. One read at a time.
  void read_balance_async(std::function<void(double)> done);

  app::Shell& w_;
  // _ladder_amount's last answer and the document it was read from: the
  // settings are edited in place with no change count, and the whole
  // document is what the plan is built from.
  mutable std::optional<config::Settings> ladder_doc_;
  mutable double ladder_sum_ = 0;
  std::unique_ptr<view::MoneyText> money_;
  bool built_ = false;
  view::fund::PanelTexts texts_;
  std::string cap_text_;
  bool programmatic_ = false;   // texts written by the program: no linking, no typed capital
  bool compact_ = true;
  long long commit_gen_ = 0;    // the one pending 800 ms commit
  long long rec_gen_ = 0;       // the one pending 500 ms multiplier save
  view::fund::RecordMark record_mark_;  // the run's figures at the last reset press

  QPointer<QLineEdit> cap_;
  std::array<QPointer<QLineEdit>, 4> amt_, pct_;
  std::array<QPointer<QLineEdit>, 3> count_, wait_;
  QPointer<QLabel> help_, record_;
  QPointer<QLineEdit> rec_mult_;
  QPointer<QLabel> rec_info_;
  // The compact panel (the run tab's) stays between builds of the tab while
  // it shows what a new one would: its spin boxes and styled fields are
  // most of the tab's build.
  KeptFrame* kept_ = nullptr;
  std::string kept_look_;
  bool bal_busy_ = false;
  std::jthread bal_worker_;  // declared last: joined before the rest goes
};

// Hooks the panel into the window: the capital follow at the end of the
// one-second tick, the check boxes' default commit.
void install_fund(app::Shell& w);

}  // namespace brisquel::screens
