#pragma once
// The methods tab (tab key "pattern"): the kind selector, the editor of the
// chosen kind (service picks, shape, opposite/same, seat, AI) and the list
// of saved methods, each ticked on or off or deleted. Every change goes
// through the method model (app/view/methods) and is saved at once; adding
// or undoing a cell redraws only that sequence and its readout.

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

#include "app/view/methods.h"

namespace brisquel::app {
class Shell;
}

namespace brisquel::screens {

class KeptFrame;

class MethodsTab : public QObject {
  Q_OBJECT
 public:
  explicit MethodsTab(app::Shell& w);
  // _tab_pattern: the whole tab into `parent` (the tab content).
  void build(QWidget* parent);
  view::Methods model() const;

  // Editing operations (each saves; the tab redraws what it must).
  void _set_pat_kind(const std::string& k);
  void _pat_add(int v);
  void _pat_undo();
  void _pat_reset();
  void _pj_add(const std::string& tok);
  void _pj_undo();
  void _pj_reset();
  void _seat_add(int v);
  void _seat_undo();
  void _seat_reset();
  void _set_bet_dir(int v);
  void _set_pat_mode(const std::string& m);
  void _set_pj_adv(const std::string& c);
  void _pat_save();
  void _pj_save();
  void _seat_save();
  void _vesk_select(std::int64_t no);
  void _ai_select();
  void _pat_toggle(std::size_t i);
  void _pat_delete(std::size_t i);

  // What tests and the screenshot program look at.
  QWidget* seq_frame() const { return seq_f_; }
  QWidget* pj_frame() const { return pj_inner_; }
  QWidget* seat_frame() const { return seat_f_; }
  QWidget* saved_frame() const { return saved_f_; }
  QLabel* readout() const { return readout_; }
  QLabel* pj_readout() const { return pj_readout_; }
  QLabel* seat_readout() const { return seat_readout_; }
  QLineEdit* name_field() const;

 private:
  void kind_selector(QWidget* parent);
  void vesk_section(QWidget* body);
  void ai_section(QWidget* body);
  void shape_section(QWidget* body);
  void pj_section(QWidget* body);
  void seat_section(QWidget* body);
  QWidget* _pj_legend(QWidget* parent);
  QWidget* _name_save_row(QWidget* parent, QPointer<QLineEdit>& field, std::function<void()> save);
  QWidget* add_row(QWidget* parent, const QString& a, const char* kind_a, std::function<void()> on_a,
                   const QString& b, const char* kind_b, std::function<void()> on_b, bool ghost);
  QLabel* readout_label(QWidget* parent, const char* bg, const char* line);
  QWidget* boxed_frame(QWidget* body, const char* name, bool row);
  void side_buttons(QWidget* body, std::function<void(int)> add, std::function<void()> undo, std::function<void()> reset);
  void _draw_seq();
  void _draw_pj();
  void _draw_seat();
  void _draw_saved();
  std::string saved_key() const;
  void _update_readout();
  void _update_pj_readout();
  void _update_seat_readout();
  void _persist_edit();
  enum class Seq { shape, pj, seat };
  void edited(bool changed, Seq which);
  void redraw();

  app::Shell& w_;
  QPointer<QWidget> seq_f_, pj_inner_, seat_f_, saved_f_;
  QPointer<QWidget> saved_list_;  // the saved list inside the kept section
  QPointer<QLabel> readout_, pj_readout_, seat_readout_;
  QPointer<QLineEdit> pat_name_, pj_name_, seat_name_;
  KeptFrame* kept_saved_;   // the saved list last built, and what it shows
  std::string saved_shown_;
  KeptFrame* kept_kinds_;   // the kind selector last built, and what it shows
  std::string kinds_shown_;
};

// The methods and bet tabs into the window's tab builders.
void install_baccarat_tabs(app::Shell& w);

}  // namespace brisquel::screens
