#include "service/outbox.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <system_error>

#include "core/config.h"
#include "core/fileio.h"
#include "core/journal_file.h"
#include "core/jsonx.h"
#include "service/api.h"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace fs = std::filesystem;

namespace brisquel::service {

BetOutbox::BetOutbox(TokenSource token) : BetOutbox(std::move(token), Options{}) {}

BetOutbox::BetOutbox(TokenSource token, Options opt) : token_(std::move(token)), opt_(std::move(opt)) {
  if (!opt_.post)
    opt_.post = [](const nlohmann::json& body, double timeout) { return api::post("/api/bets", body, timeout); };
}

BetOutbox::~BetOutbox() { stop(); }

core::Clock& BetOutbox::clk() const { return opt_.clock ? *opt_.clock : core::clock(); }

double BetOutbox::backoff(int failures) {
  if (failures <= 0) return 4;
  return std::min(120.0, 4.0 * std::pow(2.0, std::min(failures, 5)));
}

std::optional<fs::path> BetOutbox::outbox_path() {
  try {
    fs::path p = config::data_path(core::OUTBOX_FILE);
    std::error_code ec;
    if (!fs::is_directory(p.parent_path(), ec)) return std::nullopt;
    return p;
  } catch (...) {
    return std::nullopt;
  }
}

bool BetOutbox::outbox_save(const std::vector<nlohmann::json>& rows) {
  try {
    auto path = outbox_path();
    if (!path) return false;
    if (rows.empty()) {
      std::error_code ec;
      fs::remove(*path, ec);
      return !ec;
    }
    nlohmann::json arr = nlohmann::json::array();
    std::size_t from = rows.size() > MAX ? rows.size() - MAX : 0;
    for (std::size_t i = from; i < rows.size(); ++i) arr.push_back(rows[i]);
    return core::atomic_write(*path,
                              arr.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace));
  } catch (...) {
    // The queue in memory still holds everything; the next save tries again.
    return false;
  }
}

std::vector<nlohmann::json> BetOutbox::outbox_records(const fs::path& path, const std::string& text, bool& whole) {
  std::vector<nlohmann::json> rows;
  nlohmann::json arr = core::jsonx::parse(text);
  whole = false;
  if (arr.is_array()) {
    for (auto& r : arr)
      if (r.is_object()) rows.push_back(std::move(r));
    // Only a list of records and nothing else is a file a push may add to.
    whole = rows.size() == arr.size();
    return rows;
  }
  // Damaged (a cut write, garbage after the list) or of the wrong kind: the
  // next save would overwrite it, so its bytes go aside first, and the whole
  // records at its head still go out.
  if (arr.is_discarded())
    for (auto& r : core::jsonx::parse_array_head(text).items)
      if (r.is_object()) rows.push_back(std::move(r));
  fs::path bad = path;
  bad += ".bad";
  bool kept = core::atomic_write(bad, text);
  std::tm tm = clk().local_now();
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  core::append_file(path.parent_path() / "error.log",
                    "===== " + std::string(stamp, n) + " =====\n" + path.filename().string() + " is damaged: " +
                        std::to_string(rows.size()) + " records at its head taken up; the file " +
                        (kept ? "is kept as " : "could not be kept as ") + bad.filename().string() + "\n\n");
  return rows;
}

bool BetOutbox::push(nlohmann::json row) {
  if (!loaded_once_.load()) {
    // An earlier run's file is taken up before this save could overwrite it.
    std::lock_guard st(start_lk_);
    load_once();
  }
  bool saved;
  {
    // On disk before the engine writes the hand's journal row; pushes take
    // the save lock first, so the file keeps the queue's order.
    std::lock_guard sv(save_lk_);
    bool trimmed = false;
    nlohmann::json copy = row;  // written after the lock: a push never waits on another's dump
    {
      std::lock_guard g(q_lk_);
      q_.push_back(Entry{next_seq_++, std::move(row)});
      while (q_.size() > MAX) {
        q_.pop_front();
        trimmed = true;
      }
      dirty_ = true;
    }
    // Appended even when the queue is full: the records dropped for room
    // stay in the file (a start takes the newest MAX) until the sender
    // makes it anew, now and then rather than at every push.
    std::size_t dropped = trimmed ? 1 : 0;
    saved = append_locked(copy);
    if (saved) {
      stale_ += dropped;
      if (stale_ > COMPACT_AFTER) {
        std::lock_guard g(q_lk_);
        dirty_ = true;
      }
    } else {
      saved = save_queue_locked();
    }
    // Until the file holds it, the rows of the hands whose records wait
    // here wait too.
    if (!saved) core::set_records_unkept(this, true);
  }
  wake_.set();
  sender_start();
  return saved;
}

std::vector<nlohmann::json> BetOutbox::copy_locked() const {
  std::vector<nlohmann::json> out;
  out.reserve(q_.size());
  for (const auto& e : q_) out.push_back(e.row);
  return out;
}

std::vector<nlohmann::json> BetOutbox::queued() const {
  std::lock_guard g(q_lk_);
  return copy_locked();
}

std::size_t BetOutbox::waiting() const {
  std::lock_guard g(q_lk_);
  return q_.size();
}

void BetOutbox::load_once() {
  // start_lk_ held by the caller.
  if (loaded_) return;
  loaded_ = true;
  struct Mark {  // set once the records are in the queue
    std::atomic<bool>& flag;
    ~Mark() { flag.store(true); }
  } mark{loaded_once_};
  // Records of an earlier run are older than anything pushed in this one.
  std::vector<nlohmann::json> old;
  bool file_whole = false;
  if (auto path = outbox_path()) {
    if (auto text = core::read_file(*path)) old = outbox_records(*path, *text, file_whole);
  }
  std::lock_guard sl(send_lk_);
  std::lock_guard sv(save_lk_);
  std::lock_guard g(q_lk_);
  // A whole file read back holds the queue (its oldest records past MAX
  // aside): pushes append to it from here.
  if (file_whole && q_.empty() && !old.empty()) {
    disk_in_step_ = true;
    on_disk_ = old.size();
    stale_ = old.size() > MAX ? old.size() - MAX : 0;
    dirty_ = stale_ > COMPACT_AFTER;
  }
  std::deque<Entry> merged;
  std::uint64_t n = 1;
  for (auto& r : old) merged.push_back(Entry{n++, std::move(r)});
  for (auto& e : q_) merged.push_back(Entry{n++, std::move(e.row)});
  next_seq_ = n;
  q_ = std::move(merged);
  while (q_.size() > MAX) q_.pop_front();
}

void BetOutbox::sender_start() {
  if (started_.load()) return;
  std::lock_guard s(start_lk_);
  if (started_.load()) return;
  load_once();
  started_.store(true);
  if (opt_.run_thread && !stop_.load()) {
    core::add_write_waker(this, [this] { wake_.set(); });
    sender_.start([this](const core::Worker::Run&) { run(); });
  }
}

bool BetOutbox::save_queue() {
  std::lock_guard s(save_lk_);
  return save_queue_locked();
}

bool BetOutbox::save_if_behind() {
  std::lock_guard s(save_lk_);
  if (disk_in_step_ && stale_ <= COMPACT_AFTER) return true;  // the file already holds the queue
  return save_queue_locked();
}

bool BetOutbox::save_queue_locked() {
  std::vector<nlohmann::json> rows;
  {
    std::lock_guard g(q_lk_);
    rows = copy_locked();
    dirty_ = false;
  }
  if (outbox_save(rows)) {
    disk_in_step_ = true;
    on_disk_ = std::min(rows.size(), MAX);
    stale_ = 0;
    // The new file is held open from now on: a folder whose access changes
    // later still takes the next record.
    ended_at_ = -1;
    long long size = -1;
    if (auto path = outbox_path(); path && !rows.empty() && file_.open(*path, "r+b", size, /*unbuffered=*/true)) {
      ended_at_ = size;
      file_.release();
    }
    core::set_records_unkept(this, false);
    return true;
  }
  // A failed save leaves the old file whole. When it held the queue, it
  // still does (records accepted or dropped since are only repeats, which
  // the service drops by their session and number): pushes go on appending
  // to it, and only a later compaction tries the whole rewrite again.
  if (disk_in_step_ && on_disk_ >= rows.size()) {
    stale_ = on_disk_ - rows.size();
    core::set_records_unkept(this, false);
    return true;
  }
  disk_in_step_ = false;
  on_disk_ = 0;
  stale_ = 0;
  std::lock_guard g(q_lk_);
  dirty_ = true;  // the sender tries again
  return false;
}

bool BetOutbox::append_locked(const nlohmann::json& row) {
  if (!disk_in_step_ || on_disk_ == 0) return false;
  // The file held open since the last append is still the one at the data
  // folder's path: one look at the path. Anything else is opened anew,
  // the data folder looked up (and made) again.
  long long size = -1;
  const fs::path at = config::data_dir() / fs::u8path(core::OUTBOX_FILE);
  std::FILE* f = file_.current(at, size);
  if (!f) {
    ended_at_ = -1;
    auto path = outbox_path();
    // A data folder that went took the file with it: a failed rewrite must
    // not count on the old file holding the queue.
    f = path ? file_.open(*path, "r+b", size, /*unbuffered=*/true) : nullptr;
    if (!f) {
      disk_in_step_ = false;
      return false;
    }
  }
  // The list's closing bracket gives way to ",<record>]", the same bytes a
  // whole save writes. A kill in the middle leaves a cut list, whose whole
  // records the next start takes up (and keeps the file aside).
  const std::string tail =
      "," + row.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace) + "]";
  disk_in_step_ = core::replace_last_byte(f, at, size, ']', tail, /*last_known=*/size == ended_at_);
  disk_in_step_ = file_.release() && disk_in_step_;
  if (!disk_in_step_) {
    ended_at_ = -1;
    file_.shut();
    return false;
  }
  ended_at_ = size - 1 + static_cast<long long>(tail.size());
  ++on_disk_;
  std::lock_guard g(q_lk_);
  dirty_ = false;
  return true;
}

bool BetOutbox::send_head(const std::string& tok, double timeout) {
  {
    // The file is taken up before the first save could overwrite it.
    std::lock_guard st(start_lk_);
    load_once();
  }
  std::lock_guard s(send_lk_);
  std::vector<nlohmann::json> batch;
  std::uint64_t last_seq = 0;
  {
    std::lock_guard g(q_lk_);
    for (std::size_t i = 0; i < q_.size() && i < BATCH; ++i) {
      batch.push_back(q_[i].row);
      last_seq = q_[i].seq;
    }
  }
  if (batch.empty()) return true;
  bool accepted = false;
  try {
    nlohmann::json reply = opt_.post(nlohmann::json{{"token", tok}, {"bets", std::move(batch)}}, timeout);
    accepted = api::accepted(reply);
  } catch (...) {
    accepted = false;
  }
  if (accepted)
    failures_.store(0);
  else
    failures_.fetch_add(1);
  {
    std::lock_guard g(q_lk_);
    // Only the records of this batch leave; those pushed meanwhile stay, and
    // records dropped meanwhile for room are not made up for with newer ones.
    if (accepted)
      while (!q_.empty() && q_.front().seq <= last_seq) q_.pop_front();
  }
  // A refused batch changed nothing the file does not hold already.
  if (accepted)
    save_queue();
  else
    save_if_behind();
  return accepted;
}

void BetOutbox::run() {
#if !defined(_WIN32) && defined(__linux__)
  pthread_setname_np(pthread_self(), "bet-sender");
#endif
  int failures = 0;
  double next_attempt = clk().now() + backoff(failures);
  double last_save = -std::numeric_limits<double>::infinity();
  // The queue was empty at the last attempt: nothing is due until a push
  // wakes the thread, and the next attempt comes the usual period after it.
  bool idle = false;
  for (;;) {
    wake_.clear();
    if (stop_.load()) break;
    try {
      double now = clk().now();
      bool dirty, empty;
      {
        std::lock_guard g(q_lk_);
        dirty = dirty_;
        empty = q_.empty();
      }
      if (idle && !empty) {
        idle = false;
        next_attempt = now + backoff(failures);
      }
      double until = idle ? now + IDLE_WAIT : next_attempt;
      // Journal rows and error.log entries that wait for their files are
      // tried on the same beat as a save of the queue.
      if (core::writes_waiting() && !core::retry_waiting_writes()) until = std::min(until, now + SAVE_EVERY);
      if (dirty) {
        double save_at = last_save + SAVE_EVERY;
        if (save_at <= now) {
          std::lock_guard s(send_lk_);
          save_queue();
          last_save = clk().now();
          continue;
        }
        until = std::min(until, save_at);
      }
      if (!idle && now >= next_attempt) {
        if (empty) {
          idle = true;
          continue;
        }
        const std::string tok = token_ ? token_() : std::string();
        if (tok.empty()) {
          std::lock_guard s(send_lk_);
          save_if_behind();
        } else {
          failures = send_head(tok) ? 0 : failures + 1;
        }
        last_save = clk().now();
        next_attempt = clk().now() + backoff(failures);
        continue;
      }
      clk().sleep_for(core::Seconds(until - now), &wake_);
    } catch (...) {
      // The sender never dies of one bad pass.
      clk().sleep_for(core::Seconds(1), &wake_);
    }
  }
  // Closing: a record pushed since the last save (saves are at least half a
  // second apart) reaches the file before the program ends.
  try {
    bool dirty;
    {
      std::lock_guard g(q_lk_);
      dirty = dirty_;
    }
    if (dirty) {
      std::lock_guard s(send_lk_);
      save_queue();
    }
  } catch (...) {
  }
}

void BetOutbox::stop() {
  stop_.store(true);
  wake_.set();
  // A start that saw no stop has handed its thread to the worker once the
  // lock is free; none begins after.
  { std::lock_guard s(start_lk_); }
  // Joined outside the lock: the sender takes it on its way to an upload.
  sender_.stop();
  core::remove_write_waker(this);
}

}  // namespace brisquel::service
