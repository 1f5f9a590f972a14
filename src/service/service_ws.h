#pragma once
// The service WebSocket (/ws): one thread that sleeps until a session token
// is handed over, opens the link (wss with certificate checks for an https
// service), authenticates it, hands the service's frames over, pings every
// 25 s and drops a link whose pong is 10 s late, and reconnects after a back-off
// (2 s after a link that lived over a minute, else doubled up to 30 s).
// This thread is the link's only reader and writer: the team report is
// handed to it and wakes it. Between frames it sleeps on the socket until
// the next ping or pong deadline; close() and the worker's end wake it at
// once. All deadlines are on the clock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/worker.h"

namespace brisquel::net {
class WsClient;
}

namespace brisquel::service {

class ServiceSocket {
 public:
  static constexpr double PING_EVERY = 25;    // seconds between pings
  static constexpr double PONG_WITHIN = 10;   // seconds a pong may take
  static constexpr double BACKOFF_FIRST = 2;  // seconds; also after a long link
  static constexpr double BACKOFF_MAX = 30;
  static constexpr double LONG_LINK = 60;     // a link older than this resets the back-off
  static constexpr double REPORT_REPEAT = 15; // an unchanged report goes out this often
  static constexpr double TOKEN_LOOK_AGAIN = 60;  // signed out: the token is looked at this often
  // The largest frame taken from the service: team states and notices are
  // a few kilobytes; a larger frame drops the link (the back-off follows).
  static constexpr std::uint64_t MAX_FRAME = 1u << 20;

  struct Hooks {
    std::function<std::string()> token;                       // "" while signed out
    std::function<void(const nlohmann::json& frame)> on_frame;  // every object frame but "auth"
    core::Clock* clock = nullptr;                              // nullptr: the process clock
  };

  explicit ServiceSocket(Hooks hooks);
  ~ServiceSocket();  // ends and joins the thread
  ServiceSocket(const ServiceSocket&) = delete;
  ServiceSocket& operator=(const ServiceSocket&) = delete;

  // Starts the thread; later calls do nothing.
  void start();
  // Authenticated and not failed since.
  bool connected() const { return ok_.load(); }
  // Marks the link down and asks the thread to close it (it reconnects
  // after its back-off with the token of that moment).
  void close();
  // Hands the team report over unless the same one went out less than 15 s
  // ago. Nothing while the link is down.
  void offer_report(const nlohmann::json& report);
  // The session token may have changed: a link waiting for one looks at
  // once. Before sign-in the link's thread sleeps until this is called.
  void token_changed();

  // "wss://host[:port]/ws" for an https base, else "ws://...".
  static std::string url_for(const std::string& base);

 private:
  void run(const core::Worker::Run& run);
  // Sleeps until a token is there; false when the loop ended first.
  bool wait_for_token(const core::Worker::Run& run);
  // `gen`: close_gen_ when the attempt began; a close() after it ends the link.
  bool connect_once(const core::Worker::Run& run, std::uint64_t gen);
  core::Clock& clk() const;
  // The report waiting to go out; empty when none.
  std::optional<std::string> take_report();
  // Wakes the link's thread when it waits on the socket.
  void wake_link();

  Hooks hooks_;
  std::atomic<bool> ok_{false};
  std::atomic<std::uint64_t> close_gen_{0};  // close() bumps it; the link ends when it moved
  std::atomic<bool> started_{false};
  core::StopEvent token_come_;  // set by token_changed(): the wait for a token ends

  std::mutex report_m_;  // guards the three below
  std::string last_key_;
  double last_at_ = 0;
  std::optional<std::string> pending_;

  std::mutex link_m_;  // guards the two below; never held with report_m_
  net::WsClient* link_ = nullptr;                 // the open link's client, for wake()
  std::shared_ptr<core::StopEvent> link_end_;     // set by close(): ends the link's waits

  core::Worker worker_;  // last: its thread ends before the fields above go
};

}  // namespace brisquel::service
