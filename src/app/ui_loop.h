#pragma once
// How the window's work reaches the UI thread: one injectable scheduler for
// every UI timer (QTimer in the program, a hand-driven one in tests) and the
// Qt form of core::UiDispatcher, which queues a worker's result onto the
// event loop. Both drop a call whose owner widget is gone, so a late result
// never touches a deleted widget.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ui_dispatcher.h"

namespace brisquel::app {

class UiScheduler {
 public:
  virtual ~UiScheduler() = default;
  // Runs `fn` once, `ms` from now (0: when the loop is next idle), unless
  // `owner` is gone by then.
  virtual void after(int ms, QObject* owner, std::function<void()> fn) = 0;
};

class QtScheduler final : public UiScheduler {
 public:
  void after(int ms, QObject* owner, std::function<void()> fn) override;
};

// Time moves only by advance(), which runs what falls due on the way.
class ManualScheduler final : public UiScheduler {
 public:
  void after(int ms, QObject* owner, std::function<void()> fn) override;
  // Moves time by `ms` and runs what fell due, oldest due first.
  void advance(int ms);
  // Runs what is due now (the "when idle" calls).
  void run_idle() { advance(0); }
  std::size_t pending() const { return q_.size(); }
  long long now_ms() const { return now_; }

 private:
  struct Item {
    long long due;
    long long seq;
    QPointer<QObject> owner;
    bool owned;
    std::function<void()> fn;
  };
  std::vector<Item> q_;
  long long now_ = 0, seq_ = 0;
};

// Posts onto the Qt event loop of `target` (the application by default);
// callable from any thread.
class QtDispatcher final : public core::UiDispatcher {
 public:
  explicit QtDispatcher(QObject* target = nullptr);
  void post(std::function<void()> fn) override;
  // The same, dropped when `owner` is gone by the time it would run.
  void post_to(QObject* owner, std::function<void()> fn);

 private:
  QPointer<QObject> target_;
};

// A screen's one worker for backend calls that may wait on the engine and
// the browser. Each call starts once the one before it has ended (a stop
// finds the engine its start made); its answer reaches the window's thread
// through `dispatcher` unless `owner` is gone by then.
class CallChain {
 public:
  CallChain() = default;
  CallChain(const CallChain&) = delete;
  CallChain& operator=(const CallChain&) = delete;
  ~CallChain() { join(); }
  // `then` gets the call's answer, or false and the text of what it threw.
  void run(std::shared_ptr<core::UiDispatcher> dispatcher, QObject* owner, std::function<bool()> call,
           std::function<void(bool ok, const std::string& error)> then);
  // Waits for the calls still running (the owner's end).
  void join();

 private:
  std::jthread worker_;
};

}  // namespace brisquel::app
