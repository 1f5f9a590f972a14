#pragma once
// What a screen may use of the window, and nothing more: the settings
// document with its saves, the message lookup, the kit and the UI scale, the
// backend facade, the UI scheduler and dispatcher, which screen and tab is
// shown and rebuilding it, the editing values, the status references, the
// hooks a screen fills and the notice line. The main window implements it;
// a screen takes a Shell& and never sees the window's own state.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui_loop.h"
#include "app/view/team_view.h"
#include "app/window_rules.h"
#include "core/config.h"
#include "i18n/i18n.h"
#include "service/backend_api.h"

namespace brisquel::kit {
class Kit;
}
namespace brisquel::core {
class UiDispatcher;
}

namespace brisquel::app {

// A builder of one section into its parent (it may throw; Shell::_safe catches).
using Builder = std::function<void(QWidget* parent)>;

// The settings document as the screens edit it, with its two saves. Only
// what changed since the last load or save is written, so a key another
// writer set meanwhile stays.
class SettingsDoc {
 public:
  // Loads the document from the settings store; `backend` takes the pushes.
  explicit SettingsDoc(service::BackendApi& backend);
  config::Settings doc;
  // The file at once; signed in, the document (less the local keys) to the service.
  void save();
  // A local save only (scale, geometry, start-up steps): never sent.
  void save_local();
  // Takes `written`, a document the file already holds (a merge written
  // there), as the document and as what was last saved.
  void adopt_written(config::Settings written);
  // The store's document (an edit of the file taken up meanwhile) with the
  // changes not saved yet on top.
  void reload();

 private:
  // What changed in `doc` since the last load or save, applied to `d`.
  void apply_changes(config::Settings& d) const;
  service::BackendApi& backend_;
  config::Settings saved_;  // the document as last loaded or saved
};

// Where the window is: the screen and tabs shown and the sign-in and run
// state every screen reads.
struct ShellState {
  std::string state_name = "LOGIN";  // "LOGIN", "SIGNUP", "MAIN" (baccarat) or "BJ_MAIN"
  std::string tab = "run";           // the baccarat tab shown
  std::string bj_tab;                // the blackjack tab shown
  std::string run_state = "LOGGED_IN";
  std::optional<std::string> user_id;                         // signed in as
  std::optional<std::string> cur_site, cur_game;             // the pair of the last sign-in
  std::string latest_version;                                 // the newest version the service named
  bool _login_upd = false;                                    // the sign-in screen shows the update banner
  std::optional<std::string> _notice_hidden;                  // the notice id the user closed
  bool sign_out_after_hand = false;  // Log out asked while a stake stood: the session ends once it is booked
};

// What the screens fill; the window calls each at its moment.
struct ShellHooks {
  std::map<std::string, Builder> tab_builders;  // "run", "bet", "pattern", "settings"
  std::map<std::string, Builder> bj_tab_builders;
  // The sign-in and sign-up screens ("LOGIN", "SIGNUP") into the body.
  std::map<std::string, Builder> screen_builders;
  Builder head_builder;  // the banners over the screen being built; empty: none
  Builder team_builder;  // the strip or the open panel into the main screen's holder; empty: a plain strip
  std::function<void()> tick_hook;      // the one-second step
  // The 300 ms animation step; answers whether anything it moves is still
  // moving (the step runs only while something is).
  std::function<bool()> team_bar_hook;
  std::function<void(const std::string&)> toast_hook;  // the notice line; empty: only kept
  std::function<void()> logout_action;                  // the settings tab's sign-out; empty: none yet
  // The sign-in card's messages line: `key`'s text ("" empties it) in `colour`.
  std::function<void(std::string_view key, std::string_view colour)> login_note;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The window as a widget: parent of the screens' objects and pop-ups.
  virtual QWidget& widget() = 0;

  // ---- settings, messages, look ----
  virtual SettingsDoc& settings() = 0;
  virtual i18n::I18n& i18n() = 0;
  // Every loaded message table (the methods tab clears automatic names of any language).
  virtual const i18n::Strings* i18n_tables() const = 0;
  virtual const kit::Kit& kit() const = 0;
  virtual int px(double n) const = 0;
  // The program's own scale, the factor px() applies (the system's display
  // scale is Qt's and never comes in again).
  virtual double ui_scale() const = 0;
  // Sets the UI scale percentage (stored in the settings); `redraw` rebuilds the window at it.
  virtual void _apply_ui_scale(const nlohmann::ordered_json& percentage, bool redraw = true) = 0;

  // ---- the program and the UI thread ----
  virtual service::BackendApi& backend() = 0;
  virtual UiScheduler& scheduler() = 0;
  virtual std::shared_ptr<core::UiDispatcher> ui_dispatcher() = 0;

  // ---- what is shown, and rebuilding it ----
  virtual ShellState& state() = 0;
  // Rebuilds what changed: on the baccarat screen only the tab content.
  // Built again while it shows, a tab keeps its content widget when one of
  // that widget's own children carries the KEPT_PART property: such a child
  // stays where it is, shown, for the build to place again (one it does not
  // place is hidden); everything else goes.
  static constexpr const char* KEPT_PART = "_bq_kept";
  virtual void render() = 0;
  virtual void _switch_tab(const std::string& key) = 0;
  // The tab's footer under the scroll area, shown on first use; nullptr outside a tab.
  virtual QWidget* _footer() = 0;
  // Runs `builder` into `parent`; a failure shows one error line labelled `label` instead.
  virtual void _safe(const Builder& builder, QWidget* parent, const std::string& label) = 0;
  // Lets the plain labels under `container` wrap.
  virtual void _auto_wrap(QWidget* container) = 0;
  // The product mark on `background`, dots of `dot` and gaps of `gap` (before scaling).
  virtual QWidget* _logo_mark(QWidget* parent, std::string_view background, int dot = 7, int gap = 3) const = 0;

  // ---- shared screen state ----
  virtual EditState& edit() = 0;
  // Before a run starts: a settings file changed outside the program is
  // taken up (document and editing values) and said, so the run starts on
  // what the file holds; the screens are drawn again afterwards.
  virtual void look_outside_settings() = 0;
  // Widgets the tick updates in place, by name; emptied by every rebuild.
  virtual std::map<std::string, QPointer<QWidget>>& status_refs() = 0;
  virtual ShellHooks& hooks() = 0;
  // The team panel's frame: widening, cached panel key, narrow flag, band key.
  virtual view::TeamFrame& team_frame() = 0;

  // ---- messages to the user, leaving ----
  // The short notice line (toast_hook); the window keeps the last text.
  virtual void _toast(const std::string& text) = 0;
  // Opens `address` in the desktop's browser; failing that, copies it and
  // says so on the sign-in screen.
  virtual void _open_url(const std::string& address) = 0;
  // Remembers the geometry, saves locally and ends the program (self-update).
  virtual void quit() = 0;
};

}  // namespace brisquel::app
