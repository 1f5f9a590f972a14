/*
 * Runs a scripted HTTP or HTTPS server with WebSocket support on a loopback port. One thread
 * accepts connections and gives each a worker, which reads a single request, logs it, and then
 * runs the WebSocket handler of its path or sends the scripted answer. Tests may change the script
 * and read or wait on the log while the server runs, under one mutex; a second one guards the
 * descriptors and the workers. Destruction ends the accept thread first, then shuts the open
 * sockets and joins the workers.
 */
#include "support/service/fake_service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/clock.h"
#include "core/text.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace brisquel::testing {

namespace {

// Ends a connection's traffic both ways from another thread, which wakes
// the reader blocked on it.
void shut_both(int fd) {
#ifdef _WIN32
  ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
  ::shutdown(fd, SHUT_RDWR);
#endif
}


// Borrows the worker's stream and lives on the stack of serve(), so a handler must not keep the
// connection after it returns.
template <class Stream>
class WsConn final : public FakeWsConn {
 public:
  WsConn(Stream& s, FakeRequest req) : ws_(s) { req_ = std::move(req); }
  beast::websocket::stream<Stream&>& ws() { return ws_; }
  std::optional<std::string> read() override {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    // Any error, a normal close by the peer included, ends the conversation as nullopt.
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buf.data());
  }
  bool write(const std::string& text) override { return send(text, true); }
  bool write_binary(const std::string& bytes) override { return send(bytes, false); }
  bool send(const std::string& data, bool text) {
    // Keeps messages from different threads apart. The text or binary mode is a setting of the
    // stream, so it has to be chosen under the same lock as the write that uses it.
    std::lock_guard g(write_m_);
    beast::error_code ec;
    ws_.text(text);
    ws_.write(asio::buffer(data), ec);
    return !ec;
  }
  void close() override {
    std::lock_guard g(write_m_);
    beast::error_code ec;
    ws_.close(beast::websocket::close_code::normal, ec);
  }

 private:
  beast::websocket::stream<Stream&> ws_;
  std::mutex write_m_;
};

}  // namespace

FakeResponse FakeResponse::json(const nlohmann::json& j, int status) {
  FakeResponse r;
  r.status = status;
  r.body = j.dump();
  return r;
}

FakeResponse FakeResponse::html(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/html; charset=utf-8";
  return r;
}

FakeResponse FakeResponse::bytes(std::string body) {
  FakeResponse r;
  r.body = std::move(body);
  r.content_type = "application/octet-stream";
  return r;
}

// The request is still logged and a delay still waited out; then the connection ends without a
// byte of an answer.
FakeResponse FakeResponse::dropped() {
  FakeResponse r;
  r.drop = true;
  return r;
}

// The two mutexes are never held together, and handlers run with neither held.
struct FakeService::Impl {
  Options opt;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<asio::ssl::context> tls;
  std::unique_ptr<TempDir> dir;
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  unsigned short port = 0;

  std::atomic<bool> stopping{false};
  // Set on destruction to cut short scripted delays and paced bodies, which the join of the
  // workers would otherwise have to sit out.
  core::StopEvent stop_delays;
  std::thread accept_thread;

  std::mutex conn_m;  // guards open_fds and workers
  std::set<int> open_fds;
  std::set<int> ws_fds;  // the upgraded ones among them
  std::vector<std::thread> workers;

  mutable std::mutex m;  // guards the script and the log
  mutable std::condition_variable log_cv;
  std::map<std::string, Handler> handlers;
  std::map<std::string, WsHandler> ws_handlers;
  FakeResponse fallback = FakeResponse::json({{"ok", false}, {"reason", "not_found"}}, 404);
  std::vector<FakeRequest> log;

  FakeResponse dispatch(const FakeRequest& req) {
    // The handler is copied out and called after the lock is released, so it may itself call on()
    // or requests(), which take the same mutex, and a slow one does not hold up other connections.
    Handler h;
    FakeResponse fb;
    {
      std::lock_guard g(m);
      std::string path = req.target.substr(0, req.target.find('?'));
      auto it = handlers.find(path);
      if (it != handlers.end()) h = it->second;
      fb = fallback;
    }
    return h ? h(req) : fb;
  }

  template <class Stream>
  void serve(Stream& stream) {
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    beast::error_code ec;
    http::read(stream, buf, req, ec);
    if (ec) return;
    FakeRequest fr;
    fr.method = std::string(req.method_string());
    fr.target = std::string(req.target());
    for (const auto& f : req) fr.headers[core::lower_ascii(std::string(f.name_string()))] = std::string(f.value());
    fr.body = req.body();
    // Parsed without exceptions: an empty or malformed body leaves json null, while the raw text
    // stays in body.
    fr.json = nlohmann::json::parse(fr.body, nullptr, false);
    if (fr.json.is_discarded()) fr.json = nullptr;
    fr.at = core::clock().now();
    {
      // Logged before any answer is sent, so a test woken by wait_for() may find the client still
      // waiting for its response.
      std::lock_guard g(m);
      log.push_back(fr);
    }
    log_cv.notify_all();
    if (beast::websocket::is_upgrade(req)) {
      WsHandler wh;
      {
        std::lock_guard g(m);
        auto it = ws_handlers.find(fr.target.substr(0, fr.target.find('?')));
        if (it != ws_handlers.end()) wh = it->second;
      }
      // An upgrade request for a path without a WebSocket handler falls through to the plain HTTP
      // answer, by default the 404.
      if (wh) {
        WsConn<Stream> conn(stream, fr);
        conn.ws().accept(req, ec);
        int fd = static_cast<int>(beast::get_lowest_layer(stream).native_handle());
        {
          std::lock_guard g(conn_m);
          ws_fds.insert(fd);
        }
        if (!ec) wh(conn);
        std::lock_guard g(conn_m);
        ws_fds.erase(fd);
        return;
      }
    }
    FakeResponse resp = dispatch(fr);
    // Waits on the stop event directly, not through core::clock() as the paced body below does.
    // True means the service is ending, so no answer is sent.
    if (resp.delay > 0 && stop_delays.wait_for(core::Seconds(resp.delay))) return;
    if (resp.drop) return;
    http::response<http::string_body> res{static_cast<http::status>(resp.status), req.version()};
    res.set(http::field::content_type, resp.content_type);
    res.set(http::field::server, "brisquel-fake");
    // A worker serves one request per connection, so the client is told not to reuse it.
    res.keep_alive(false);
    // Without pacing, cutting, a length of its own or a streamed total, the answer goes out whole
    // with its true length.
    if (resp.rate <= 0 && resp.cut_after < 0 && resp.announce == -1 && resp.stream_total == 0) {
      res.body() = resp.body;
      res.prepare_payload();
      http::write(stream, res, ec);
      return;
    }
    // Header first, then the body piece by piece at the scripted pace.
    http::response<http::empty_body> head{static_cast<http::status>(resp.status), req.version()};
    head.set(http::field::content_type, resp.content_type);
    head.set(http::field::server, "brisquel-fake");
    head.keep_alive(false);
    const std::size_t total = resp.stream_total ? resp.stream_total : resp.body.size();
    // An announce of -1 states the full total even when cut_after stops the body early; zero or
    // more is sent as given, true or not; any other negative value leaves the length out.
    if (resp.announce == -1) head.content_length(total);
    else if (resp.announce >= 0) head.content_length(static_cast<std::uint64_t>(resp.announce));
    http::response_serializer<http::empty_body> sr{head};
    http::write_header(stream, sr, ec);
    const std::size_t piece = 16 * 1024;
    std::size_t limit = resp.cut_after < 0 ? total : std::min(total, static_cast<std::size_t>(resp.cut_after));
    // The body repeats until the limit. With 10000 bytes, a stream_total of 40000 and a cut_after
    // of 25000, the pieces are 10000, 10000 and 5000; at a rate of 20000 the waits before them are
    // 0.5, 0.5 and 0.25 seconds. An empty body sends the header only, which also keeps the modulo
    // from dividing by zero.
    for (std::size_t off = 0; off < limit && !ec && !resp.body.empty();) {
      std::size_t at = off % resp.body.size();
      std::size_t n = std::min({piece, limit - off, resp.body.size() - at});
      if (resp.rate > 0 && core::clock().sleep_for(core::Seconds(double(n) / resp.rate), &stop_delays)) return;
      asio::write(stream, asio::buffer(resp.body.data() + at, n), ec);
      off += n;
    }
  }

  void handle(tcp::socket sock) {
    int fd = static_cast<int>(sock.native_handle());
    {
      // The destructor sets stopping before it takes this lock to shut the sockets. A worker
      // therefore either registers in time to be shut or sees the flag and leaves; without the
      // check under the lock, one could block on a read that nobody ends.
      std::lock_guard g(conn_m);
      if (stopping) return;
      open_fds.insert(fd);
    }
    // An exception that leaves a thread ends the whole process; here one thrown by a handler costs
    // only its own connection.
    try {
      if (tls) {
        asio::ssl::stream<tcp::socket&> s(sock, *tls);
        beast::error_code ec;
        s.handshake(asio::ssl::stream_base::server, ec);
        if (!ec) {
          serve(s);
          s.shutdown(ec);
        }
      } else {
        serve(sock);
      }
    } catch (...) {
    }
    // The descriptor leaves the set before it is closed, under the lock, so the destructor never
    // shuts a number the system has given to another socket.
    std::lock_guard g(conn_m);
    open_fds.erase(fd);
    beast::error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }

  void accept_loop() {
    for (;;) {
      tcp::socket sock(io);
      beast::error_code ec;
      acceptor.accept(sock, ec);
      // Tested before the error, so the destructor's wake-up ends the loop whether or not accept
      // succeeded.
      if (stopping) return;
      if (ec) continue;
      std::lock_guard g(conn_m);
      workers.emplace_back([this, s = std::move(sock)]() mutable { handle(std::move(s)); });
    }
  }
};

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(Options opt) : impl_(std::make_unique<Impl>()) {
  impl_->opt = opt;
  if (opt.tls) {
    TestCerts certs = make_test_certs();
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(certs.cert_pem));
    impl_->tls->use_private_key(asio::buffer(certs.key_pem), asio::ssl::context::pem);
    impl_->dir = std::make_unique<TempDir>();
    impl_->ca_file = impl_->dir->write("ca.pem", certs.ca_pem);
    impl_->cert_file = impl_->dir->write("cert.pem", certs.cert_pem);
  }
  // Port 0 lets the system pick a free one, read back below, so services can run side by side. The
  // accept thread starts last, once the port and TLS context it relies on are in place.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

FakeService::~FakeService() {
  impl_->stopping = true;
  impl_->stop_delays.set();
  // Wake the accept call with a connection of our own.
  {
    asio::io_context io;
    tcp::socket s(io);
    beast::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  // Joined before the workers are collected: after this, nothing adds to the list.
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard g(impl_->conn_m);
    for (int fd : impl_->open_fds) shut_both(fd);
    // Moved out so the joins run without the lock, which each registered worker needs once more to
    // remove its descriptor; joining under it would deadlock.
    workers.swap(impl_->workers);
  }
  for (auto& t : workers)
    if (t.joinable()) t.join();
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

std::string FakeService::url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// Both paths stay empty when the service runs without TLS.
const std::filesystem::path& FakeService::ca_file() const { return impl_->ca_file; }
const std::filesystem::path& FakeService::cert_file() const { return impl_->cert_file; }

void FakeService::on(const std::string& path, FakeResponse r) {
  on(path, Handler([r](const FakeRequest&) { return r; }));
}

void FakeService::on(const std::string& path, Handler h) {
  std::lock_guard g(impl_->m);
  impl_->handlers[path] = std::move(h);
}

void FakeService::on_ws(const std::string& path, WsHandler h) {
  std::lock_guard g(impl_->m);
  impl_->ws_handlers[path] = std::move(h);
}

void FakeService::otherwise(FakeResponse r) {
  std::lock_guard g(impl_->m);
  impl_->fallback = std::move(r);
}

// Cuts the upgraded connections without a close frame. The descriptors are only shut down, not
// closed: each worker still owns its socket and cleans up when its handler returns.
void FakeService::drop_ws() {
  std::lock_guard g(impl_->conn_m);
  for (int fd : impl_->ws_fds) shut_both(fd);
}

std::vector<FakeRequest> FakeService::requests(const std::string& path) const {
  std::lock_guard g(impl_->m);
  if (path.empty()) return impl_->log;
  // The query is left out of the comparison: "/a?x=1" counts as "/a".
  std::vector<FakeRequest> out;
  for (const auto& r : impl_->log)
    if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
  return out;
}

std::vector<nlohmann::json> FakeService::in_page_order(const std::string& path, const char* key) const {
  std::vector<nlohmann::json> all;
  for (const auto& r : requests(path)) all.push_back(r.json);
  // an unstamped body sorts as if stamped like the one before it
  std::vector<std::pair<double, std::size_t>> keys;
  // Stamps 5, none, 3 become the keys 5, 5, 3, which gives the order third, first, second. Bodies
  // ahead of the first stamp get 0, and the stable sort keeps equal keys in order of arrival.
  double last = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].is_object() && all[i].contains(key) && all[i][key].is_number()) last = all[i][key].get<double>();
    keys.emplace_back(last, i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<nlohmann::json> out;
  for (const auto& [k, i] : keys) out.push_back(std::move(all[i]));
  return out;
}

std::size_t FakeService::count(const std::string& path) const { return requests(path).size(); }

// Counts the whole log, so requests that came before the call count too and clear_log() starts the
// count again. The limit is real time, whatever clock the test has installed; false when it passes
// first.
bool FakeService::wait_for(const std::string& path, std::size_t n, double seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::unique_lock l(impl_->m);
  auto seen = [&] {
    std::size_t c = 0;
    for (const auto& r : impl_->log)
      if (path.empty() || r.target.substr(0, r.target.find('?')) == path) ++c;
    return c >= n;
  };
  return impl_->log_cv.wait_until(l, deadline, seen);
}

void FakeService::clear_log() {
  std::lock_guard g(impl_->m);
  impl_->log.clear();
}

std::string FakeService::unreachable_url() {
  // The port stays bound, never listened on, for the whole process: a
  // freed port could be taken by a service another test starts meanwhile.
  static asio::io_context io;
  // Built after io and so destroyed before it, as a socket must not outlive its context.
  static tcp::socket held = [] {
    tcp::socket s(io);
    s.open(tcp::v4());
    s.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return s;
  }();
  return "http://127.0.0.1:" + std::to_string(held.local_endpoint().port());
}

}  // namespace brisquel::testing
