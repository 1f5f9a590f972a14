#pragma once
// The bet tab (tab key "bet"): the base amount with its quick chips, the
// order table with its fills, step buttons and tie cells, the paroli and tie
// switches, the banker commission, and the saved bet tables. Everything it
// stores goes through the bet model (app/view/bet_tables) and the window's
// _save; what the user only types (cell keystrokes, a base or rate not yet
// applied) is held until the next save, never written per keystroke.

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/view/bet_tables.h"
#include "app/view/money.h"

class QHBoxLayout;

namespace brisquel::app {
class Shell;
}

namespace brisquel::screens {

class KeptFrame;

class BetTab : public QObject {
  Q_OBJECT
 public:
  explicit BetTab(app::Shell& w);
  ~BetTab() override;
  // _tab_bet: the whole tab into `parent` (the tab content).
  void build(QWidget* parent);
  view::BetModel model() const;
  view::MoneyText& money() { return *money_; }

  // Controls (each as the tab's widgets call it).
  void _apply_base();
  void _set_base(double value);
  void _fmt_base();
  void _live_bet_update();
  void _on_bf_toggle(bool on);
  void _save_bet();
  void _use_bet_table(std::size_t idx);
  void _del_bet_table(std::size_t idx);
  void _toggle_adv();
  void _toggle_tie();
  void _fill_tie();
  void _toggle_paroli(bool on);
  void _set_paroli_n();
  void run_fill(void (view::BetModel::*op)());
  void _step_add();
  void _step_del();
  void _order_apply(std::optional<std::size_t> idx = std::nullopt, bool tie = false);
  // _toast: the message line under the base entry, in amber; nothing when it is gone.
  void _toast(const std::string& msg);

  // What tests and the screenshot program look at.
  QLineEdit* base_entry() const { return base_; }
  QLabel* base_msg() const { return base_msg_; }
  QLineEdit* rate_entry() const { return rate_; }
  QLineEdit* paroli_entry() const { return pn_; }
  QWidget* order_frame() const { return order_f_; }
  QWidget* bets_frame() const { return bets_f_; }
  const std::vector<QPointer<QLineEdit>>& order_cells() const { return order_vars_; }
  const std::vector<QPointer<QLineEdit>>& tie_cells() const { return tie_vars_; }
  bool adv_open() const { return adv_open_; }

 private:
  QWidget* check_row(QWidget* parent, const char* key, bool on, std::function<void(bool)> act, QHBoxLayout*& rl);
  QLineEdit* small_entry(QWidget* parent, const char* name, int chars);
  void base_card(QWidget* parent);
  void quick_chips(QWidget* parent);
  void fill_rows(QWidget* parent);
  void paroli_row(QWidget* parent);
  void tie_row(QWidget* parent);
  void advanced(QWidget* parent);
  void _draw_saved_bets();
  // What the saved-table cards show: their texts, marks and the look they are built with.
  struct SavedCard {
    std::size_t index = 0;
    bool active = false, martin = false, has_tie = false;
    std::string paroli, label;  // paroli: its tag, "" when off
    std::vector<std::string> amounts, ties;  // ties: one per amount when has_tie, "" for none
    bool operator==(const SavedCard&) const = default;
  };
  struct SavedView {
    std::string look, head, martin, del;
    bool listed = false;  // false: there are no tables (head says so)
    std::vector<SavedCard> cards;
    bool operator==(const SavedView&) const = default;
  };
  SavedView saved_view() const;
  // What the order table's cells are built with.
  struct OrderCell {
    std::string step, amount, tie;  // tie: only when tie cells show
    int mark = 0;                   // 1: below the chip unit, 2: snapped (to `snapped`)
    std::string snapped;
    bool operator==(const OrderCell&) const = default;
  };
  struct OrderView {
    std::string look, empty;  // empty: the text shown when there are no steps
    bool tie_on = false;
    std::vector<OrderCell> cells;
    bool operator==(const OrderView&) const = default;
  };
  OrderView order_view() const;
  bool order_reusable(const OrderView& v) const;
  void _draw_order(const OrderView& v);
  std::optional<std::string> rate_text() const;

  app::Shell& w_;
  std::unique_ptr<view::MoneyText> money_;
  QPointer<QLineEdit> base_, rate_, pn_;
  QPointer<QLabel> base_msg_;
  QPointer<QWidget> order_f_, bets_f_;
  KeptFrame* kept_bets_;   // the saved-table cards last built, and what they show
  SavedView saved_shown_;
  KeptFrame* kept_order_;  // the order table last built, what it shows and its cells
  OrderView order_shown_;
  std::vector<QPointer<QLineEdit>> kept_order_vars_, kept_tie_vars_;
  std::vector<QPointer<QLineEdit>> order_vars_, tie_vars_;
  std::string mult_text_ = "2";               // _mult_var: no control edits it
  std::optional<std::string> rate_kept_;      // _rate_var: the rate text once its entry was built, kept after it closes
  bool adv_open_ = false;
  bool base_guard_ = false;
};

}  // namespace brisquel::screens
