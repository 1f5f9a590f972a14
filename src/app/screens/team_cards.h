#pragma once
// The member cards of the open team panel and the team P&L graph above them.
// A card is a small copy of a member's run tab drawn from his uploaded
// summary; on the leader's panel it carries the assignment controls (ladder
// boxes, table and pick menus, room controls, start, stop, reset, step reset,
// remove), each sent at once through the panel's team request with a mark
// that shows whether the service took it. Cards are rebuilt only when the
// membership changes; figures are rewritten in place, only when they differ.
// The panel reaches these through the entry points at the end.

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <array>
#include <map>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/view/team_graph_view.h"

namespace brisquel::app {
class Shell;
}

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;

namespace brisquel::screens {

class TeamCards;

// What lives as long as the window, across panel rebuilds: the team series
// and the end rings' blink phase.
struct TeamShared {
  view::TeamSeries series;
  bool tip_on = false;
  // Ladders sent to a member and not yet in his reports, by user id: his
  // cards show them whatever an older report says.
  std::map<std::string, std::vector<double>> lad_held;
  QPointer<QObject> cards, graph;  // the panel's current ones
};

// What the cards take of the panel.
struct TeamCardsHost {
  app::Shell& shell;
  using Reply = std::function<void(const nlohmann::json& reply)>;
  // The panel's team request: sends `verb` with `body`, shows a refusal's
  // warning, then runs `then` with the reply on the UI thread.
  std::function<void(const std::string& verb, nlohmann::json body, Reply then)> call;
  bool leader = false;  // the viewer leads the team
  // The leader's own pick list, (number, name); empty: none.
  std::function<std::vector<std::pair<std::int64_t, std::string>>()> team_picks;
  // Seconds of a steady clock; empty: the process's.
  std::function<double()> now;
  std::shared_ptr<TeamShared> shared = std::make_shared<TeamShared>();
  // A yes/no question to the leader; empty: yes. A box runs the event loop
  // while it waits: the cards may be built anew before it answers.
  std::function<bool(const std::string& text)> ask = nullptr;
};

// One member's card.
class TeamCard : public QFrame {
  Q_OBJECT
 public:
  TeamCard(TeamCards& owner, const nlohmann::json& m, bool controls, QWidget* parent);
  // The head values and the body from `m` (only changed values are written).
  void update_from(const nlohmann::json& m);
  // Answers whether this card's ring blinks (a running member).
  bool blink(bool on);
  const std::string& user_id() const { return uid_; }
  // Widget writes made by refreshes since the card was built.
  int writes() const { return writes_; }
  std::vector<QLineEdit*> boxes() const { return boxes_; }
  QComboBox* table_menu() const { return tbl_menu_; }
  QComboBox* pick_menu() const { return pick_menu_; }
  QLineEdit* room_search() const { return room_search_; }
  QMenu* room_menu() const { return room_menu_; }
  QLabel* mark(const char* which) const;
  void open_rooms();
  void room_auto();
  void command(const char* cmd);
  void kick();
  const view::Prims& mini() const { return mini_prims_; }
  bool live() const { return live_; }

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  friend class TeamCards;
  void set_if(QLabel* l, const std::string& text, const std::string& fg = {});
  void build_boxes(const std::vector<double>& amounts);
  void place_boxes(int width);
  void mark_step(std::int64_t step);
  void box_edited();
  void apply_ladder(nlohmann::json extra, QLabel* mark);
  void show_ladder(const std::vector<double>& amounts);
  void show_mark(QLabel* mark, bool ok);
  void show_lad_note();
  void fill_menus(const nlohmann::json& m);
  void table_chosen(int index);
  void pick_chosen(int index);
  void room_chosen(const std::string& name);
  void mark_room(const std::string& mode);
  void set_room_now(const std::string& name);
  void draw_mini(const std::vector<double>& ser);
  void send(nlohmann::json body, QLabel* mark, const std::string& verb = "assign",
            std::function<void(bool ok)> done = {});

  TeamCards& owner_;
  std::string uid_;
  bool controls_ = false;
  int writes_ = 0;
  QLabel *dot_ = nullptr, *status_ = nullptr, *pnl_ = nullptr, *cap_ = nullptr, *step_ = nullptr;
  QLabel* refused_ = nullptr;  // why the member did not start
  QLabel* since_ = nullptr;    // what the head and the graph count from
  bool running_ = false;
  QWidget* grid_ = nullptr;
  std::vector<QLineEdit*> boxes_;
  std::vector<double> lad_shown_, last_sent_;
  int lad_per_ = 0;
  std::int64_t lad_step_ = 0, lad_marked_ = -1;
  bool busy_ = false;
  // The member's steps the boxes do not show (his summary carries fewer),
  // and why the leader's last edit was not sent; the note under the boxes says either.
  std::size_t lad_hidden_ = 0, lad_steps_ = 0;
  std::string lad_why_;
  QLabel* lad_note_ = nullptr;
  QLabel *lad_mark_ = nullptr, *tbl_mark_ = nullptr, *pick_mark_ = nullptr, *room_mark_ = nullptr;
  QComboBox *tbl_menu_ = nullptr, *pick_menu_ = nullptr;
  std::vector<view::TeamTable> tbls_;
  std::vector<view::TeamPickEntry> pks_;
  std::vector<std::string> tbl_labels_;
  QLabel *seg_auto_ = nullptr, *seg_fixed_ = nullptr;
  QLineEdit* room_search_ = nullptr;
  QMenu* room_menu_ = nullptr;
  std::vector<std::string> rooms_;
  std::string room_mode_;
  QLabel *method_ = nullptr, *room_ = nullptr, *room_now_ = nullptr, *rec_ = nullptr;
  std::pair<std::string, int> room_now_shown_{"\x01", 0};
  QWidget* mini_w_ = nullptr;
  view::Prims mini_prims_;
  nlohmann::json mini_key_;
  bool live_ = false;
  std::array<QLabel*, 3> ev_{};
  // What only a report fills (method, current room, mini graph, events):
  // hidden until the member's first report, the waiting line shown instead.
  std::vector<QWidget*> report_rows_;
  QLabel* waiting_ = nullptr;
};

// The cards of one panel, built into `cards_host`.
class TeamCards : public QObject {
  Q_OBJECT
 public:
  TeamCards(TeamCardsHost host, QWidget* cards_host);
  // The membership check and the per-card refresh of one team state.
  void fill(const nlohmann::json& tm);
  // The end rings' blink (every 300 ms).
  // Answers whether a shown card's ring blinks.
  bool blink();
  // Places the cards in columns for the block's width.
  void reflow();
  int builds() const { return builds_; }
  const std::vector<QPointer<TeamCard>>& cards() const { return order_; }
  TeamCard* card(const std::string& user_id) const;
  TeamCardsHost& host() { return host_; }
  std::string team_cur() const { return team_cur_; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void rebuild(const nlohmann::json& members);
  TeamCardsHost host_;
  QPointer<QWidget> rows_;
  nlohmann::json sig_;
  bool has_sig_ = false;
  std::vector<QPointer<TeamCard>> order_;
  int cols_ = 0, laid_n_ = -1;
  int builds_ = 0;
  std::string team_cur_;
};

// The painted team graph of the panel's graph block.
class TeamGraph : public QWidget {
  Q_OBJECT
 public:
  TeamGraph(const TeamCardsHost& host, QWidget* parent);
  // _team_graph_feed: takes the state; draws when the series says so.
  void feed(const nlohmann::json& tm);
  // _team_graph_draw: makes the picture and (re)starts the pulse while live.
  void draw();
  void toggle_window();
  const view::TeamGraphOut& picture() const { return pic_; }
  int pulse_step() const { return pulse_; }
  int draws() const { return draws_; }
  // The label the block's right caption is written to (may be null); it
  // shows the current caption at once.
  void set_caption(QWidget* label);
  void set_team_cur(std::string cur) { cur_ = std::move(cur); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void pulse_step_run(int i, int gen);
  TeamCardsHost host_;
  view::TeamGraphOut pic_;
  std::optional<view::Prim> ring_;
  int pulse_ = -1, pulse_gen_ = 0, draws_ = 0;
  QPointer<QWidget> caption_;
  std::string cur_;
};

// ---- entry points of the panel ----

// Steps 13 to 15 of the panel's refresh: the graph takes the state, the
// cards follow the membership and their figures. Either host may be null.
void fill_team_cards(TeamCardsHost& host, QWidget* graph_host, QWidget* cards_host, const nlohmann::json& team_state);
// The 300 ms animation tick's share: the end rings of the current cards blink.
// Answers whether a shown card has a ring that blinks.
bool team_cards_blink(TeamCardsHost& host);
// A new series at 0 (the leader's start or reset reply, a carried-out team
// start); the current graph is drawn again.
void team_graph_reset(TeamCardsHost& host);
// The block's right caption for the minutes and points.
void team_graph_caption(QWidget* graph_host, QWidget* caption_label);

}  // namespace brisquel::screens
