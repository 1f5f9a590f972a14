#pragma once
// The bet upload queue: every settled bet of either engine goes into the
// queue and into data/bets_outbox.json before push() returns (the engine
// writes its journal row after that, so a record is on disk no later than
// its row and a kill at any moment loses no settled bet; a kill between the
// two leaves a record without a row, never a row whose record is lost, and
// the record is sent once). A push appends its record to the file, kept
// open between pushes while it is still the one at its path (a folder made
// read-only since still takes the record); the
// file is made anew only after the service accepted a batch, or now and
// then when a full queue has dropped many records. A rewrite that fails
// leaves the old file, which still holds the queue: pushes go on appending
// to it (the records accepted meanwhile go again; the service drops repeats
// by `sess` and `seq`). Only a push that cannot reach the file at all
// answers false, and its engine bets no more. A "bet-sender" thread uploads the queue to
// /api/bets in batches of 300 with back-off while uploads fail, and the file
// keeps what the service has not accepted yet, so a later run sends it.
// The engine never waits on the network: an upload in flight does not hold
// a push up.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/fileio.h"
#include "core/worker.h"

namespace brisquel::service {

class BetOutbox {
 public:
  static constexpr std::size_t MAX = 20000;    // records kept, in memory and on disk
  static constexpr std::size_t BATCH = 300;    // records per upload
  static constexpr double SEND_TIMEOUT = 8;    // seconds per upload
  static constexpr double SAVE_EVERY = 0.5;    // least gap between two saves made for pushes
  static constexpr double IDLE_WAIT = 3600;    // an empty queue sleeps until a push, or this long
  // Records dropped for room that may stay in the file before the sender
  // makes it anew (a full queue's push appends like any other).
  static constexpr std::size_t COMPACT_AFTER = 2000;

  using TokenSource = std::function<std::string()>;
  // Uploads one request body ({token, bets}) and answers the service's reply.
  using Poster = std::function<nlohmann::json(const nlohmann::json& body, double timeout)>;

  struct Options {
    core::Clock* clock = nullptr;  // nullptr: the process clock
    Poster post;                   // empty: POST /api/bets through the api module
    bool run_thread = true;        // false: sender_start() only loads the file (tests step by hand)
  };

  explicit BetOutbox(TokenSource token);
  BetOutbox(TokenSource token, Options opt);
  ~BetOutbox();
  BetOutbox(const BetOutbox&) = delete;
  BetOutbox& operator=(const BetOutbox&) = delete;

  // The bet sink: appends to the queue and saves the file before it returns
  // (the outbox file of an earlier run is taken up first). False when the
  // file could not be written: the record stays queued in memory.
  bool push(nlohmann::json row);
  // Once per object: takes up the outbox file in front of the queue and
  // starts the sender. Later calls do nothing.
  void sender_start();
  // One upload attempt of the head of the queue; true when the queue was
  // empty or the batch was accepted. Saves the file after it.
  bool send_head(const std::string& tok, double timeout = SEND_TIMEOUT);
  // Ends the sender thread (waits for an upload in flight).
  void stop();

  // Seconds to wait before the next attempt after `failures` failures in a row.
  static double backoff(int failures);
  // data/bets_outbox.json; nothing when the data folder cannot be had.
  static std::optional<std::filesystem::path> outbox_path();
  // Writes the last MAX rows (an empty list deletes the file); false when
  // the file could not be written. Never throws.
  static bool outbox_save(const std::vector<nlohmann::json>& rows);

  // A copy of the queue, oldest first.
  std::vector<nlohmann::json> queued() const;
  bool started() const { return started_.load(); }
  // Records not yet accepted by the service (what the window shows).
  std::size_t waiting() const;
  // Upload attempts refused or failed since the last accepted one.
  int failures() const { return failures_.load(); }

 private:
  struct Entry {
    std::uint64_t seq;
    nlohmann::json row;
  };

  core::Clock& clk() const;
  void load_once();
  // The records of an outbox file's text; a damaged file or one of the wrong
  // kind is first kept aside as <file>.bad, with a note in error.log.
  // `whole`: the file was a list of records and nothing else.
  std::vector<nlohmann::json> outbox_records(const std::filesystem::path& path, const std::string& text, bool& whole);
  void run();
  // Writes the queue as it stands when the save lock is had, so the last
  // save always holds the newest queue. Takes save_lk_ then q_lk_.
  bool save_queue();
  bool save_queue_locked();  // save_lk_ held
  // Saves only when the file does not hold the queue, or holds too many
  // records dropped for room.
  bool save_if_behind();
  // Adds one record at the end of a file that holds the queue before it
  // (save_lk_ held); false when the file is not known to hold it.
  bool append_locked(const nlohmann::json& row);
  std::vector<nlohmann::json> copy_locked() const;

  TokenSource token_;
  Options opt_;

  mutable std::mutex send_lk_;  // always taken before save_lk_ and q_lk_
  std::mutex save_lk_;          // one save at a time; taken before q_lk_
  // Guarded by save_lk_: while in step the file holds the queue's records,
  // after `stale_` older ones (dropped for room, or accepted while the
  // rewrite failed), `on_disk_` in all (a push then only appends its record
  // to it).
  bool disk_in_step_ = false;
  std::size_t on_disk_ = 0;
  std::size_t stale_ = 0;  // records in the file before the queue's oldest (see above)
  core::HeldFile file_;    // guarded by save_lk_: the file, kept open between appends
  long long ended_at_ = -1;  // guarded by save_lk_: the file's length after our last append (ends in "]")
  mutable std::mutex q_lk_;
  std::deque<Entry> q_;
  std::uint64_t next_seq_ = 1;
  bool dirty_ = false;  // guarded by q_lk_: pushed since the last save

  std::mutex start_lk_;  // taken before send_lk_
  bool loaded_ = false;  // guarded by start_lk_: the outbox file was taken up
  std::atomic<bool> loaded_once_{false};  // loaded_, read without the lock (a push during an upload)
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> failures_{0};
  core::StopEvent wake_;
  core::Worker sender_;  // last: its thread ends before any other member goes
};

}  // namespace brisquel::service
