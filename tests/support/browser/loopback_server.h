#pragma once
// A small HTTP and WebSocket server on 127.0.0.1 for tests: the fake
// DevTools endpoint and the casino fixture pages both run on it. One thread
// per connection; stopping closes every connection and joins the threads.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brisquel::testing {

struct HttpRequest {
  std::string method = "GET";
  std::string path;  // with its query
  std::string host;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  double delay = 0;     // seconds to wait before answering (ends early at stop)
  bool drop = false;    // close the connection without an answer
};

// The server side of one WebSocket connection.
class WsPeer {
 public:
  virtual ~WsPeer() = default;
  // The next text message; nothing when the client closed.
  virtual std::optional<std::string> read() = 0;
  virtual bool send(const std::string& text) = 0;
  // Whether the server is stopping (handlers that loop should end).
  virtual bool stopping() const = 0;
};

// A loopback port that refuses every connection: bound for the whole
// process and never listened on. A port merely freed again could be taken
// meanwhile by a server or a connection of another test.
int refused_port();

class LoopbackServer {
 public:
  using HttpHandler = std::function<HttpReply(const HttpRequest&)>;
  // An answer declines the upgrade with that HTTP reply; nothing accepts it.
  using WsGate = std::function<std::optional<HttpReply>(const HttpRequest&)>;
  using WsHandler = std::function<void(const HttpRequest&, WsPeer&)>;

  explicit LoopbackServer(HttpHandler http, WsHandler ws = {}, WsGate gate = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // How many plain requests reached each path (without query).
  int hits(const std::string& path) const;
  int ws_attempts() const { return ws_attempts_.load(); }
  void stop();

 private:
  void accept_loop();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  HttpHandler http_;
  WsHandler ws_;
  WsGate gate_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> ws_attempts_{0};
  mutable std::mutex m_;
  std::map<std::string, int> hits_;
  std::set<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace brisquel::testing
