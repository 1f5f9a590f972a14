#pragma once
// The bet upload queue: every settled bet of either engine goes into memory
// (the engine never waits on the network or the disk), a "bet-sender" thread
// uploads it to /api/bets in batches of 300 with back-off while uploads
// fail, and data/bets_outbox.json keeps what the service has not accepted
// yet, so a later run sends it. The file follows each push within about a
// second, so closing or killing the program loses no settled bet.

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
#include "core/worker.h"

namespace brisquel::service {

class BetOutbox {
 public:
  static constexpr std::size_t MAX = 20000;    // records kept, in memory and on disk
  static constexpr std::size_t BATCH = 300;    // records per upload
  static constexpr double SEND_TIMEOUT = 8;    // seconds per upload
  static constexpr double SAVE_EVERY = 0.5;    // least gap between two saves made for pushes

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

  // The bet sink: appends under the queue lock and returns.
  void push(nlohmann::json row);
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
  // Writes the last MAX rows (an empty list deletes the file). Never throws.
  static void outbox_save(const std::vector<nlohmann::json>& rows);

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
  std::vector<nlohmann::json> outbox_records(const std::filesystem::path& path, const std::string& text);
  void run();
  void save_queue();  // send lock held by the caller
  std::vector<nlohmann::json> copy_locked() const;

  TokenSource token_;
  Options opt_;

  mutable std::mutex send_lk_;  // always taken before q_lk_
  mutable std::mutex q_lk_;
  std::deque<Entry> q_;
  std::uint64_t next_seq_ = 1;
  bool dirty_ = false;  // guarded by q_lk_: pushed since the last save

  std::mutex start_lk_;  // taken before send_lk_
  bool loaded_ = false;  // guarded by start_lk_: the outbox file was taken up
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> failures_{0};
  core::StopEvent wake_;
  core::Worker sender_;  // last: its thread ends before any other member goes
};

}  // namespace brisquel::service
