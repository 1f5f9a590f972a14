/*
 * Gives every generation its own stop event, shared between the worker and the Run its loop holds.
 * next() sets the old event and installs a fresh one, run() hands the matching event to a new
 * thread, and reap() collects threads that are done.
 */
#include "core/worker.h"

namespace brisquel::core {

bool Worker::Run::sleep(Seconds d) const {
  Clock& c = clock_ ? *clock_ : clock();
  // Asks the event again after a full sleep, so an end that came at the last moment still counts.
  return c.sleep_for(d, ended_.get()) || ended_->is_set();
}

Worker::Worker(Clock* clock) : clock_(clock), ended_(std::make_shared<StopEvent>()) { ended_->set(); }

Worker::~Worker() { stop(); }

std::uint64_t Worker::next() {
  std::lock_guard g(m_);
  ended_->set();
  // A new event, not the old one cleared: clearing it would make an older loop current again.
  ended_ = std::make_shared<StopEvent>();
  return ++gen_;
}

namespace {
thread_local const StopEvent* t_loop_ended = nullptr;
}  // namespace

const StopEvent* Worker::loop_ended() { return t_loop_ended; }

void Worker::run(std::uint64_t gen, Body body) {
  std::shared_ptr<StopEvent> ended;
  {
    std::lock_guard g(m_);
    if (gen == gen_) {
      ended = ended_;
    } else {
      ended = std::make_shared<StopEvent>();
      ended->set();
    }
  }
  reap(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  Run r(clock_, gen, std::move(ended));
  std::lock_guard t(threads_m_);
  threads_.push_back({std::jthread([r, body = std::move(body), done] {
                        // The thread's own copy of `r` keeps the event alive while this raw
                        // pointer is in use.
                        t_loop_ended = r.ended_.get();
                        body(r);
                        done->store(true);
                      }),
                      done});
}

std::uint64_t Worker::start(Body body) {
  const std::uint64_t gen = next();
  run(gen, std::move(body));
  return gen;
}

void Worker::end(std::uint64_t gen) {
  std::lock_guard g(m_);
  if (gen == gen_) ended_->set();
}

bool Worker::current(std::uint64_t gen) const {
  std::lock_guard g(m_);
  return gen == gen_ && !ended_->is_set();
}

std::uint64_t Worker::generation() const {
  std::lock_guard g(m_);
  return gen_;
}

void Worker::stop() {
  stopping_.set();
  {
    std::lock_guard g(m_);
    ended_->set();
  }
  reap(true);
  stopping_.clear();
}

void Worker::reap(bool all) {
  // The jthreads left in this vector are joined by their destructors on return. The calling thread
  // cannot join itself, so it is detached instead.
  std::vector<Thread> ending;
  {
    std::lock_guard t(threads_m_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (all || it->done->load()) {
        ending.push_back(std::move(*it));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock: a loop may start the next generation itself.
  for (auto& t : ending)
    if (t.thread.get_id() == std::this_thread::get_id()) t.thread.detach();
}

}  // namespace brisquel::core
