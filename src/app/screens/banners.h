#pragma once
// The operator's notice and the update banner over the window's screens,
// the self-update they start, and the support and channel cards. What they
// decide without widgets: version order, the public link of a Telegram
// handle, the download's progress gate, and the self-updater as the window
// sees it.

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.h"

namespace brisquel::kit {
class RoundButton;
}

namespace brisquel::app {

// The self-updater the update banner drives. Both callbacks of start() run
// on the updater's own worker.
struct Updater {
  using Progress = std::function<void(int percent)>;
  using Done = std::function<void(bool ok, const std::string& error)>;
  // Whether this copy runs as an installed folder build. Empty: the backend's answer.
  std::function<bool()> can_self_update;
  // Downloads from `url` (then each of `alternatives`), unpacks, starts the
  // new program and reports. Empty: the backend's updater.
  std::function<void(const std::string& url, Progress progress, Done done, std::vector<std::string> alternatives)>
      start;
};

namespace banners {

// The dotted version as numbers: each piece the number its digits make
// (other characters dropped, 0 without any); pieces past 19 digits stay at
// the largest value.
std::vector<unsigned long long> ver_tuple(std::string_view v);
// `latest` is set and newer than `running`.
bool update_needed(std::string_view latest, std::string_view running);

// Telegram's public link of a chat or channel handle ("@name" or "name").
std::string telegram_link(std::string_view handle);

// Lets a percentage through only when it differs from the last one; any
// thread.
class ProgressGate {
 public:
  bool pass(int percent) { return last_.exchange(percent) != percent; }

 private:
  std::atomic<int> last_{-1};
};

}  // namespace banners
}  // namespace brisquel::app

namespace brisquel::screens {

class Banners : public QObject {
  Q_OBJECT
 public:
  // The window's one banner object (made on first use).
  static Banners& of(app::Shell& w);
  explicit Banners(app::Shell& w);
  ~Banners() override;

  // The banners over the screen being built into `parent`: the update banner
  // (on the sign-in screen only when a sign-in asked for the update) and,
  // on the game screens, the notice.
  void head(QWidget* parent);

  struct UpdParts {
    QPointer<QWidget> bar;
    QPointer<QLabel> title, sub;
    QPointer<kit::RoundButton> btn;
    QPointer<QLabel> manual;  // null without self-update
  };
  static std::vector<unsigned long long> _ver_tuple(std::string_view v) { return app::banners::ver_tuple(v); }
  bool _update_needed() const;
  bool can_self_update() const;
  void _update_banner(QWidget* parent);
  void _notice_banner(QWidget* parent);
  void _update_banner_check();
  void _update_go();
  void update_done(const UpdParts& parts, bool ok, const std::string& error);
  // Changes a banner part only while it still exists; failures are ignored.
  template <class W, class F>
  void _upd_cfg(const QPointer<W>& w, F&& fn) {
    if (!w) return;
    try {
      fn(*w);
    } catch (...) {
    }
  }
  void _update_quit();
  void _open_site(const std::string& path = "/");
  QWidget* _support_card(QWidget* parent);
  QWidget* _channel_card(QWidget* parent);
  UpdParts _upd;
  bool _upd_busy = false;
  app::Updater updater;  // empty: the backend's

 private:
  app::Shell& w_;
};

// Fills the shell's banner hook.
void install_banners(app::Shell& w);

}  // namespace brisquel::screens
