/*
 * Accepts loopback connections on one thread and hands each to a thread of its own, which reads
 * requests in a loop until an error, a reply that ends the connection, or an upgrade. Plain
 * requests are counted and go to the HTTP handler; an upgrade passes the gate and then belongs to
 * the socket handler until that returns. Handlers run on the connection threads without a lock, so
 * they can be called concurrently. The mutex `m_` guards the hit counts, the open descriptors and
 * the thread list.
 */
#include "support/browser/loopback_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace brisquel::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Borrows the stream and the stop flag by reference, so a handler must not keep the peer after it
// returns.
class BeastPeer final : public WsPeer {
 public:
  BeastPeer(websocket::stream<tcp::socket>& ws, const std::atomic<bool>& stop) : ws_(ws), stop_(stop) {}
  std::optional<std::string> read() override {
    beast::flat_buffer b;
    beast::error_code ec;
    ws_.read(b, ec);
    // A close by the client and any other read failure look the same to the handler.
    if (ec) return std::nullopt;
    return beast::buffers_to_string(b.data());
  }
  bool send(const std::string& text) override {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(net::buffer(text), ec);
    return !ec;
  }
  bool stopping() const override { return stop_.load(); }

 private:
  websocket::stream<tcp::socket>& ws_;
  const std::atomic<bool>& stop_;
};

}  // namespace

struct LoopbackServer::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::mutex wait_m;
  std::condition_variable wait_cv;

  // Waits `s` seconds or until the server stops.
  void pause(LoopbackServer& self, double s) {
    std::unique_lock l(wait_m);
    // The predicate covers spurious wakeups and a stop that came before the wait.
    wait_cv.wait_for(l, std::chrono::duration<double>(s), [&] { return self.stopping_.load(); });
  }

  static void serve(LoopbackServer& self, tcp::socket sock) {
    // Taken now because an upgrade moves the socket away, and the descriptor must still be erased
    // by number at the end.
    const int fd = sock.native_handle();
    struct Forget {
      LoopbackServer& s;
      int fd;
      ~Forget() {
        std::lock_guard g(s.m_);
        s.open_fds_.erase(fd);
      }
    } forget{self, fd};
    // Outlives each request: a read may take in bytes of the next one, which the following round
    // needs.
    beast::flat_buffer buf;
    while (!self.stopping_) {
      http::request<http::string_body> req;
      beast::error_code ec;
      http::read(sock, buf, req, ec);
      if (ec) return;
      HttpRequest r;
      r.method = std::string(req.method_string());
      r.path = std::string(req.target());
      r.host = std::string(req[http::field::host]);
      r.body = req.body();
      for (const auto& f : req) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // When a header is repeated, its last value wins.
        r.headers[name] = std::string(f.value());
      }
      auto respond = [&](const HttpReply& reply) {
        http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
        res.set(http::field::content_type, reply.content_type);
        res.set(http::field::cache_control, "no-store");
        res.body() = reply.body;
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        beast::error_code wec;
        http::write(sock, res, wec);
        // True only when the connection can carry another request.
        return !wec && req.keep_alive();
      };
      if (websocket::is_upgrade(req)) {
        // Counted before the gate, so declined upgrades count too.
        ++self.ws_attempts_;
        if (self.gate_) {
          if (auto no = self.gate_(r)) {
            respond(*no);
            return;
          }
        }
        if (!self.ws_) {
          respond(HttpReply{404, "text/plain", "no socket here"});
          return;
        }
        websocket::stream<tcp::socket> ws(std::move(sock));
        ws.accept(req, ec);
        if (ec) return;
        BeastPeer peer(ws, self.stopping_);
        self.ws_(r, peer);
        beast::error_code cec;
        ws.next_layer().shutdown(tcp::socket::shutdown_both, cec);
        return;
      }
      {
        std::lock_guard g(self.m_);
        // "/a?x=1" counts under "/a"; counting before the handler runs includes replies that are
        // later dropped.
        ++self.hits_[r.path.substr(0, r.path.find('?'))];
      }
      HttpReply reply = self.http_ ? self.http_(r) : HttpReply{404, "text/plain", "not found"};
      if (reply.delay > 0) self.impl_->pause(self, reply.delay);
      if (reply.drop || self.stopping_) return;
      if (!respond(reply)) return;
    }
  }
};

LoopbackServer::LoopbackServer(HttpHandler http, WsHandler ws, WsGate gate)
    : impl_(std::make_unique<Impl>()), http_(std::move(http)), ws_(std::move(ws)), gate_(std::move(gate)) {
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::accept_loop() {
  while (!stopping_) {
    beast::error_code ec;
    tcp::socket s(impl_->ioc);
    impl_->acceptor.accept(s, ec);
    // After a stop this returns to the loop condition, which ends the thread.
    if (ec || stopping_) continue;
    // Held over both steps, so stop() finds the descriptor and its thread together.
    std::lock_guard g(m_);
    open_fds_.insert(s.native_handle());
    threads_.emplace_back([this, sock = std::move(s)]() mutable { Impl::serve(*this, std::move(sock)); });
  }
}

void LoopbackServer::stop() {
  // Only the first call does the work; the destructor's call after an explicit stop() returns
  // here.
  if (stopping_.exchange(true)) return;
  {
    // Taking the lock once means a pausing thread has either yet to check the flag or is already
    // waiting; otherwise the notify could fall between the two and be lost.
    std::lock_guard l(impl_->wait_m);
  }
  impl_->wait_cv.notify_all();
  // Wakes the blocked accept.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  // Joined before the threads are collected, so none can be added afterwards.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> ts;
  {
    std::lock_guard g(m_);
    // Shutdown wakes blocked reads and writes but leaves closing to the sockets' owners.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // Moved out so the joins run without `m_`, which each ending connection needs to erase its
    // descriptor.
    ts.swap(threads_);
  }
  for (auto& t : ts)
    if (t.joinable()) t.join();
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

int LoopbackServer::hits(const std::string& path) const {
  std::lock_guard g(m_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

int refused_port() {
  // Set up once and shared by later calls; if it throws, the next call tries again.
  static const int port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      throw std::runtime_error("cannot hold a loopback port");
    return static_cast<int>(ntohs(a.sin_port));  // fd stays open: the port stays ours
  }();
  return port;
}

}  // namespace brisquel::testing
