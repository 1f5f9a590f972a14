#pragma once
// Team mode on the baccarat main screen: the collapsed strip or the open
// panel left of the main column (built once per cache key and re-attached
// to every new main screen), its views (wait, none, invited, team) and the
// leader's controls, the one-second team step (own summary, the leader's
// stop, assignment and start, each acknowledged before it is carried out),
// the team requests, the progress bar and the resume blink, and the team
// section of the settings tab. Decisions are the plain functions of
// app/view/team_view; this class builds widgets and runs the steps.

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <optional>
#include <set>
#include <vector>
#include <string>

#include <nlohmann/json.hpp>

#include "app/screens/team_bar.h"
#include "app/view/team_view.h"
#include "service/backend_api.h"

namespace brisquel::app {
class Shell;
}

namespace brisquel::screens {

class TeamPanel : public QObject {
  Q_OBJECT
 public:
  explicit TeamPanel(app::Shell& w);
  static TeamPanel& of(app::Shell& w);

  // ---- seams ----
  // The member cards and the team graph: the two hosts of the open team
  // view, the team state and the leader flag; called on every fill. Empty: the hosts stay empty.
  std::function<void(QWidget* graph_host, QWidget* cards_host, const nlohmann::json& team_state, bool leader)>
      fill_cards;
  // The team graph starts again from 0 (a team start or reset). Empty: nothing.
  std::function<void()> graph_restart;
  // A warning box titled team_title. Empty: a message box.
  std::function<void(const std::string& text)> warn_box;
  // A yes/no question titled team_title. Empty: a message box.
  std::function<bool(const std::string& text)> ask_box;
  // Steady seconds now for the resume countdown. Empty: the process's steady clock.
  std::function<double()> now;

  // ---- building ----
  // The team_builder hook: the strip or the open panel into `holder`.
  void build(QWidget* holder);
  void _team_panel_mini(QWidget* holder);
  QWidget* _team_panel_cached(QWidget* holder);
  QWidget* _team_panel(QWidget* holder);
  void _team_settings_section(QWidget* parent);
  void _team_toggle_collapse(bool collapsed);

  // ---- requests and the tick ----
  // Sends a team verb; on the reply (for a window still open): a warning
  // when refused, then `then`, then a render.
  void _team_call(const std::string& verb, nlohmann::json body = nlohmann::json::object(),
                  std::function<void(const nlohmann::json& reply)> then = {});
  void _team_refresh();
  // Leave, or for the leader disband (asked first while members bet).
  void _team_leave();
  bool ask(const std::string& text);
  void _team_fill();
  // The no-team view's line on why the team's run stopped.
  void _team_gone_fill();
  // Answers whether the bar still moves.
  bool _team_bar_tick();
  void _team_apply_assign(const nlohmann::json& a);
  nlohmann::json _team_my_info();
  // What this program can stake now, for judging an assignment: the run's
  // balance while it runs, else the last one the casino showed. Nothing
  // while a run is under way that has not read its balance yet: it cannot
  // judge amounts then.
  std::optional<core::StakeRoom> _stake_room() const;
  void _team_resume_tick();
  std::string _team_stop_msg(const nlohmann::json* tm) const;

  // ---- what tests and the screenshot program look at ----
  QWidget* panel() const { return cached_; }
  QWidget* strip() const { return strip_; }
  QLabel* msg_label() const { return msg_; }
  QLabel* name_label() const { return name_; }
  QLabel* pct_label() const { return pct_; }
  QLabel* invite_label() const { return invite_; }
  QLabel* graph_caption() const { return gmin_; }
  QScrollArea* scroll() const { return scroll_; }
  TeamBar* bar() const { return bar_; }
  QLabel* res_pill() const { return res_pill_; }
  QLabel* tp_off() const { return tp_off_; }
  int panel_builds() const { return panel_builds_; }
  bool blink_pending() const { return blink_pending_; }
  const std::optional<view::TeamMsg>& last_msg() const { return last_msg_; }
  // The rules record the Save button would send now.
  nlohmann::json rules_now() const;
  QLineEdit* tp_field() const { return tp_edit_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  service::TeamState team() const;
  bool collapsed() const;
  int px(double n) const;
  std::string lang() const;
  QLabel* label(QWidget* parent, const std::string& text, int size, bool bold, std::string_view fg) const;
  QWidget* _team_handle(QWidget* parent, bool collapsed);
  // A block of the panel's column; with `right`, its header's empty right
  // caption is left in *right.
  QWidget* _team_block(QWidget* col, const std::string& title, QLabel** right = nullptr);
  QLabel* _team_icon(QWidget* parent, std::string_view bg, int size = 18, std::string_view colour = "text2");
  void _team_tag_scroll(QWidget* w);
  void _team_on_resize(int w);
  void _team_invite_row(QWidget* parent);
  void _team_leader_box(QWidget* parent, const nlohmann::json& tm);
  void warn(const std::string& text);
  double seconds_now() const;

  app::Shell& w_;
  // The team record as the panel reads it, held to what its cards show;
  // bounded once for each record the backend holds. A field cut is logged once.
  mutable service::TeamState team_src_, team_bounded_;
  mutable std::set<std::string> cuts_told_;
  // The member's own team count, a point for each change, since the count began.
  std::string count_key_;
  std::vector<double> count_pts_;
  std::optional<std::string> notice_shown_;
  std::optional<view::TeamMsg> last_msg_;
  std::optional<double> resume_at_;
  std::string team_cur_;
  bool blink_on_ = false;
  int panel_builds_ = 0;

  // The panel on screen (the open panel's or the strip's).
  QPointer<QWidget> cached_, strip_;
  bool is_static_ = true, mini_ = false, leader_ = false;
  QPointer<QLabel> pct_, dot_, usd_, target_, name_, msg_, invite_, res_pill_, tp_off_, sl_off_, gmin_;
  QPointer<QLabel> gone_;  // no team: why the team's run stopped, when it did
  QPointer<TeamBar> bar_;
  QPointer<QScrollArea> scroll_;
  QPointer<QWidget> graph_host_, cards_host_;
  QPointer<QLineEdit> name_edit_, invite_edit_, tp_edit_, sl_edit_, rmax_edit_, rmin_edit_;
  std::string on_dead_ = "stop";
  bool res_on_ = false;
  double dead_sec_ = 60;
  std::pair<std::string, std::string> res_left_bg_{"card", "card"};

  // The resume blink: at most one step pending.
  bool blink_pending_ = false;
  QPointer<QLabel> blink_lbl_;
  nlohmann::json blink_tm_;
  int blink_gen_ = 0;
  bool resize_pending_ = false;
};

// Installs the panel into the window: the team builder, the tick's team
// step, the bar animation and the settings tab's team section.
void install_team_panel(app::Shell& w);

}  // namespace brisquel::screens
