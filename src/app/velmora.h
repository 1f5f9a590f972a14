#pragma once
// The program's one window, the Shell its screens see: title bar, body,
// the baccarat and blackjack frames (tab bar, scroll area, footer), scale
// and geometry, timers. It knows no screen: screens::install_screens fills
// its hooks. A screen changes by setting the shell's state and calling
// render(), which rebuilds what changed: on the baccarat screen only the tab
// content while the head (banners, team strip, tab bar, scroll area) is
// unchanged. Widgets removed by a rebuild are deleted later, since render()
// often runs inside a handler of one of them.

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/kit/kit.h"
#include "app/kit/scale.h"
#include "app/shell.h"
#include "app/ui_loop.h"
#include "app/window_rules.h"
#include "core/config.h"
#include "i18n/i18n.h"
#include "service/backend_api.h"

class QLineEdit;
class QVBoxLayout;

namespace brisquel::app {

class Brisquel : public QMainWindow, public Shell {
  Q_OBJECT
 public:
  struct Options {
    service::BackendApi* backend = nullptr;  // required; outlives the window
    UiScheduler* scheduler = nullptr;        // nullptr: QTimer
    const i18n::Strings* tables = nullptr;   // nullptr: the process's message tables
    std::optional<QRect> screen;             // usable area; nothing: the window's screen's (tests fix one)
    // The screen's device pixel ratio. Qt applies it to every size, so the
    // window never does: tests set one to show that nothing changes.
    std::optional<double> device_ratio;
  };
  // Options for a window drawn without a display: a fixed 1920x1080 screen
  // with nothing taken by a task bar, at device ratio 1 (screenshots, benchmarks, tests).
  static Options offscreen(service::BackendApi* backend, UiScheduler* scheduler);
  explicit Brisquel(Options o);
  ~Brisquel() override;

  // ---- Shell ----
  QWidget& widget() override { return *this; }
  SettingsDoc& settings() override { return settings_; }
  i18n::I18n& i18n() override { return i18n_; }
  const i18n::Strings* i18n_tables() const override { return tables_; }
  const kit::Kit& kit() const override { return *kit_; }
  int px(double n) const override { return scale_.px(n); }
  double ui_scale() const override { return ui_scale_; }
  void _apply_ui_scale(const nlohmann::ordered_json& percentage, bool redraw = true) override;
  service::BackendApi& backend() override { return *backend_; }
  UiScheduler& scheduler() override { return *sched_; }
  std::shared_ptr<core::UiDispatcher> ui_dispatcher() override;
  ShellState& state() override { return state_; }
  void render() override;
  void _switch_tab(const std::string& key) override;
  QWidget* _footer() override;
  void _safe(const Builder& builder, QWidget* parent, const std::string& label) override;
  void _auto_wrap(QWidget* container) override;
  QWidget* _logo_mark(QWidget* parent, std::string_view background, int dot = 7, int gap = 3) const override;
  EditState& edit() override { return edit_; }
  void look_outside_settings() override;
  std::map<std::string, QPointer<QWidget>>& status_refs() override { return status_refs_; }
  ShellHooks& hooks() override { return hooks_; }
  view::TeamFrame& team_frame() override { return team_; }
  void _toast(const std::string& text) override;
  void _open_url(const std::string& address) override;
  void quit() override;

  static const std::vector<std::string> TABS;
  static const std::vector<std::string> BJ_TABS;

  // Drops the body's screen and the status references (the next render builds all).
  void _clear();
  // The language menu under the language box; a pick runs _set_lang.
  QMenu* _lang_menu();
  void _set_lang(const std::string& code);
  // The geometry into the settings (a widened window less its team panel).
  void _remember_window();

  const std::string& last_toast() const { return last_toast_; }

  // ---- seams ----
  std::function<bool(const std::string&)> url_opener;       // empty: the desktop's browser
  std::function<void()> quit_hook;                         // empty: the event loop ends with 0
  std::shared_ptr<core::UiDispatcher> dispatcher;           // empty: the Qt event loop's

  // ---- what tests and the screenshot program look at ----
  QWidget* titlebar() const { return titlebar_; }
  QLabel* title_label() const { return title_lbl_; }
  QLabel* lang_button() const { return lang_btn_; }
  QWidget* body() const { return body_; }
  QScrollArea* scroll_area() const { return scroll_; }
  QWidget* tab_content() const { return tab_content_; }
  QWidget* tab_footer() const { return tab_footer_; }
  const std::map<std::string, QPointer<kit::RoundButton>>& tab_buttons() const { return tab_lbls_; }
  int cap_pad_now() const { return cap_pad_; }
  std::optional<double> want_scroll() const { return want_scroll_; }
  int full_builds() const { return full_builds_; }
  std::string want_geom() const { return want_geom_; }

  // Widens or narrows the window for the team panel's state (before a main screen is built).
  void _team_layout_check();

 protected:
  void closeEvent(QCloseEvent* e) override;
  // The engine's own bound on playing a hand out after Stop, with room to spare.
  static constexpr int HAND_WAIT_MS = 150'000;
  // Beyond the engine's own bound: its write-down and end.
  static constexpr int HAND_WAIT_GRACE_MS = 5'000;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static constexpr int TEAM_STRIP_W = view::TEAM_STRIP_W, TEAM_PANEL_W = view::TEAM_PANEL_W,
                       TEAM_PANEL_NARROW_W = view::TEAM_PANEL_NARROW_W;
  using ShellSig = std::tuple<std::string, std::string, std::string, double, std::optional<std::pair<std::string, std::string>>,
                              std::string, std::string, bool, int, std::optional<std::string>, bool, bool>;
  ShellSig _shell_sig() const;
  bool _shell_same() const;
  void _paint_tabbar();
  void _set_icon();
  std::string _titlebar_text() const;
  void _paint_lang();
  void _rebuild_all();
  void _place_window();
  void _pin_geometry();
  QString caption() const;
  bool _team_collapsed() const;
  std::string _team_key() const;
  int _team_panel_w() const;
  // The part of the screen the window is on that windows may use (no task bar).
  QRect screen_avail() const;
  Geom avail_geom() const;
  // What the system's frame adds around the window (0 until it has one).
  Frame frame() const;
  // Puts the window's frame inside the usable area, with its least size.
  void fit_to_screen();
  void frame_check();
  Frame fitted_frame_;
  int _team_delta() const;
  // Takes the strip's least width for the language's least text size.
  void _team_strip_least();
  void _build_titlebar();
  void build_body();
  void _render_body();
  void _render_tab_only();
  void _render_main();
  void _render_blackjack_main();
  void _build_tab_area(QWidget* content = nullptr);
  void _tabbar(QWidget* parent, const std::vector<std::string>& keys, const std::string& current,
               const std::function<void(const std::string&)>& on_pick);
  void _team_panel_mini(QWidget* parent);
  // In the collapsed strip's place when the team section failed: a strip
  // as wide, saying so in its short words; `why` goes in its tooltip.
  void _team_strip_failed(QWidget* parent, const std::string& why);
  void _on_close();
  // A blackjack hand stands: Stop is asked (no bet after it), the window
  // stays with a notice and runs `then` once the engine has ended (or after
  // HAND_WAIT_MS at most). false: nothing runs, go on now.
  bool _hold_for_hand(std::function<void()> then);
  void _hand_wait_tick();
  void _cap_width();
  void _tick();
  void _settings_edits_tick();
  // Says each outside edit found; one taken up becomes the document and the
  // editing values. True when one was taken up.
  bool _take_settings_edits();
  void _team_bar_tick();
  bool bar_ticking_ = false;  // the 300 ms step is scheduled
  void set_title_text();
  void wheel_scroll(int delta);
  void settle_scroll();
  void drop_widget(QPointer<QWidget>& w);

  service::BackendApi* backend_;
  std::unique_ptr<UiScheduler> own_sched_;
  UiScheduler* sched_;
  const i18n::Strings* tables_;
  i18n::I18n i18n_;
  kit::Scale scale_;
  std::unique_ptr<kit::Kit> kit_;
  std::optional<QRect> fixed_screen_;
  double ui_scale_ = 1.0;
  int cap_pad_ = 0;
  std::string want_geom_;
  ScaleWalk scale_walk_;  // the window's size and place across scale changes
  std::string last_toast_;
  // The hand wait of a close or quit: what runs after it, and until when.
  std::function<void()> after_hand_;
  qint64 hand_wait_until_ = 0;
  bool hand_waited_ = false;
  view::TeamFrame team_;
  SettingsDoc settings_;
  ShellState state_;
  EditState edit_;
  std::map<std::string, QPointer<QWidget>> status_refs_;
  ShellHooks hooks_;
  int full_builds_ = 0;
  bool rendering_ = false;

  QWidget* root_ = nullptr;
  QVBoxLayout* root_layout_ = nullptr;
  QPointer<QWidget> titlebar_;
  QPointer<QLabel> title_lbl_;
  QPointer<QLabel> lang_btn_;
  QPointer<QLabel> lang_icon_;
  QPointer<kit::RoundBox> lang_box_;
  QPointer<QWidget> body_;
  QPointer<QWidget> screen_;  // what the current build put into the body
  QPointer<QMenu> lang_menu_;

  std::optional<ShellSig> shell_sig_last_;
  QPointer<QWidget> shell_main_;
  QPointer<QScrollArea> scroll_;
  QPointer<QWidget> scroll_inner_;
  QPointer<QWidget> tab_content_;
  QPointer<QWidget> tab_footer_;
  bool footer_shown_ = false;
  bool building_tab_ = false;  // a tab builder runs: _footer() leaves the footer hidden
  std::map<std::string, QPointer<kit::RoundButton>> tab_lbls_;
  std::optional<std::string> scroll_tab_;
  double scroll_pos_ = 0.0;
  std::optional<double> want_scroll_;
  bool settle_pending_ = false;
};

}  // namespace brisquel::app
