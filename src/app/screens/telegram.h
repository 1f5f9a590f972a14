#pragma once
// The Telegram alert row of the run tab and the QR window that links a
// phone. The four /api/tg/ calls run on workers of their own; their answers
// come back through the window's dispatcher, and every read and write of
// the row's state happens on the UI thread. The token is read on the UI
// thread before a call; workers never touch widgets.

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "app/view/telegram.h"

namespace brisquel::app {
class Shell;
}
namespace brisquel::kit {
class BoolVar;
}

namespace brisquel::screens {

class TelegramLink : public QObject {
  Q_OBJECT
 public:
  // The window's one row state (made on first use).
  static TelegramLink& of(app::Shell& w);
  explicit TelegramLink(app::Shell& w);
  ~TelegramLink() override;

  // _tg_alert_row: the row's holder into `parent`, filled, and a status request (throttled).
  void _tg_alert_row(QWidget* parent);
  void _tg_fill();
  void _tg_refresh(bool force = false);
  void _tg_connect(bool qr = false);
  void _tg_qr_show(const std::string& png_base64, const std::string& code);
  void _tg_poll();
  void _tg_save();
  void _tg_unlink();
  void _tg_got(const nlohmann::json& answer);
  // The link call's answer: opens the link (browser or QR window) and starts the polls.
  void link_answer(const nlohmann::json& answer, bool qr);

  // "Now" in seconds; empty: the process clock.
  std::function<double()> now;

  // What tests and the screenshot program look at.
  const std::optional<view::tg::TelegramStatus>& status() const { return st_; }
  int polls_left() const { return waiting_; }
  QDialog* qr_window() const { return qr_win_; }
  QWidget* holder() const { return holder_; }
  // Calls still out on workers.
  int calls_out() const;

 private:
  // _tg_call: one POST on a worker; `done` gets the answer on the UI thread.
  void _tg_call(const char* path, nlohmann::json body, std::function<void(const nlohmann::json&)> done);
  double now_sec() const;

  app::Shell& w_;
  QPointer<QWidget> holder_;
  std::optional<view::tg::TelegramStatus> st_;
  std::optional<double> at_;
  int waiting_ = 0;
  long long n0_ = 0;
  QPointer<QDialog> qr_win_;
  std::map<std::string, QPointer<kit::BoolVar>> vars_;
  struct Call {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread worker;
  };
  std::list<Call> calls_;  // joined before the rest goes
};

}  // namespace brisquel::screens
