/*
 * Brings work to the UI thread through timers, queued events or a chain of background calls. A
 * CallChain worker hands its outcome to a dispatcher, and the owner guard is tested in the posted
 * function, just before the callback. ManualScheduler uses no event loop: advance() runs its queue
 * on the caller's stack.
 */
#include "app/ui_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>

namespace brisquel::app {

void QtScheduler::after(int ms, QObject* owner, std::function<void()> fn) {
  QObject* ctx = owner ? owner : QCoreApplication::instance();
  QTimer::singleShot(std::max(0, ms), ctx, std::move(fn));
}

void ManualScheduler::after(int ms, QObject* owner, std::function<void()> fn) {
  // `owned` is kept apart because a QPointer whose object died reads null, just like a call given
  // no owner.
  q_.push_back(Item{now_ + std::max(0, ms), seq_++, owner, owner != nullptr, std::move(fn)});
}

void ManualScheduler::advance(int ms) {
  const long long until = now_ + std::max(0, ms);
  // Like a real clock: what a call schedules runs in this step when it falls
  // due within it. The cap stops a call that re-arms itself at 0 ms.
  for (int guard = 0; guard < 100000; ++guard) {
    auto it = std::min_element(q_.begin(), q_.end(), [](const Item& a, const Item& b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (it == q_.end() || it->due > until) break;
    // Taken out before it runs: `fn` may call after(), and a push_back can invalidate `it`.
    Item item = std::move(*it);
    q_.erase(it);
    // From 0, advance(200) runs a call due at 100 with now_ at 100; if that asks for 50 ms more,
    // it runs at 150.
    now_ = std::max(now_, item.due);
    if (item.owned && !item.owner) continue;
    item.fn();
  }
  now_ = until;
}

QtDispatcher::QtDispatcher(QObject* target) : target_(target ? target : QCoreApplication::instance()) {}

void QtDispatcher::post(std::function<void()> fn) {
  if (!target_) return;
  QMetaObject::invokeMethod(target_.data(), std::move(fn), Qt::QueuedConnection);
}

void QtDispatcher::post_to(QObject* owner, std::function<void()> fn) {
  QPointer<QObject> guard(owner);
  post([guard, fn = std::move(fn)] {
    if (guard) fn();
  });
}

void CallChain::run(std::shared_ptr<core::UiDispatcher> dispatcher, QObject* owner, std::function<bool()> call,
                    std::function<void(bool, const std::string&)> then) {
  QPointer<QObject> guard(owner);
  // Moved into the new thread, which joins it there; assigning over a running worker_ would block
  // the caller.
  std::jthread before = std::move(worker_);
  worker_ = std::jthread([before = std::move(before), dispatcher = std::move(dispatcher), guard, call = std::move(call),
                          then = std::move(then)]() mutable {
    if (before.joinable()) before.join();
    bool ok = false;
    std::string error;
    try {
      ok = call();
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "?";
    }
    dispatcher->post([guard, then = std::move(then), ok, error] {
      if (guard) then(ok, error);
    });
  });
}

void CallChain::join() {
  // Joining the newest worker ends the whole chain, but answers already posted may still be
  // queued.
  if (worker_.joinable()) worker_.join();
}

}  // namespace brisquel::app
