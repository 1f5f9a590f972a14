#pragma once
// The program's one WebSocket client: the DevTools connections, the service
// link (/ws) and the provider lobby sockets all open through it. ws:// or
// wss:// (certificate and host name always checked), an optional Origin, a
// deadline on opening, reads with a time-out, text messages and pings
// queued in order, a size limit on every message, and the caller's stop
// events, which end any wait at once. A wait sleeps on the socket itself:
// data, its own deadline, a stop or a wake() are the only things that end
// it. With no stop events a ws:// opening is a few blocking steps, each
// bounded by the opening's deadline (a local browser answers within them). Text frames that are not valid UTF-8 fail the connection: the
// protocol library checks them and has no way to turn that off.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace brisquel::net {

// A ws:// or wss:// address in parts; nothing for any other text or an
// empty host. The port defaults to 80 or 443.
struct WsAddress {
  bool tls = false;
  std::string host, port, target;
  bool operator==(const WsAddress&) const = default;
};
std::optional<WsAddress> split_ws_url(const std::string& url);
// Whether `host` is an IP address (no name to send or check in TLS).
bool is_ip_literal(const std::string& host);

// The largest DevTools message: a frame tree, a page script's result or a
// network event of a busy casino page stays within a few megabytes; this
// leaves room for the largest while a runaway page cannot take the
// program's memory with it.
inline constexpr std::uint64_t DEVTOOLS_MAX_MESSAGE = 32u << 20;

// How a WebSocket is opened. The defaults are the DevTools connection's:
// no Origin header, the system's authorities for wss, no stop events.
struct WsOptions {
  std::string origin;      // sent as the Origin header when not empty
  std::string ca_file;     // wss: the authorities to trust (PEM); empty: the system's
  std::string user_agent = "Brisquel";
  // A message larger than this (bytes, frames of one message together)
  // fails the connection as soon as its header says so: nothing of it is
  // kept or parsed.
  std::uint64_t max_message = DEVTOOLS_MAX_MESSAGE;
  // Any of these set ends every wait at once (connect and write throw
  // "cancelled", read answers nothing). Each must outlive the connection.
  std::vector<const core::StopEvent*> stop_on;
};

// One client connection, used by one thread at a time. Its handlers run
// only while that thread waits in connect, write, read or close. wake()
// alone may be called from any thread.
class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Throws std::runtime_error with the reason (an HTTP status and body when
  // the handshake was declined, the certificate fault for wss).
  void connect(const std::string& ws_url, double timeout_s, WsOptions options = {});
  // Sends one text message and waits until it (and everything queued
  // before it) is out. Throws std::runtime_error on failure or time-out.
  void write(const std::string& text, double timeout_s);
  // Send a text message, or a ping, without waiting. Over ws:// a message
  // with nothing ahead of it goes out at once when the kernel takes it
  // whole; otherwise messages and pings are queued and leave in order
  // while the client waits in read or write. A send that fails fails the
  // next read.
  void send(std::string text);
  void ping();
  // Something queued or on its way.
  bool sending() const;
  // Pongs received since the connection opened.
  std::uint64_t pongs() const;
  // One message, or nothing when `timeout_s` passed first, a stop event
  // was set, a pong came or wake() was called (the read stays pending, so the
  // connection remains usable). Throws std::runtime_error when the
  // connection failed (a message past the size limit too).
  std::optional<std::string> read(double timeout_s);
  // From any thread: the read in progress, or else the next one, answers
  // nothing at once so its caller looks at its own state again.
  void wake();
  // Whether the message read last came as text (else binary).
  bool last_was_text() const;
  void close() noexcept;
  bool is_open() const;

 private:
  struct Impl;
  std::mutex impl_m_;  // guards replacing impl_ against wake() from other threads
  std::unique_ptr<Impl> impl_;
};

}  // namespace brisquel::net
