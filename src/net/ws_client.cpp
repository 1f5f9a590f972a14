#include "net/ws_client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>

#ifndef _WIN32
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#ifdef __linux__
#include <linux/sockios.h>
#endif
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/text.h"
#include "net/tls_roots.h"
#include "platform/openssl_init.h"

namespace brisquel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;
using TlsWs = websocket::stream<ssl::stream<tcp::socket>>;

namespace {

#ifndef _WIN32
int ms_until(steady::time_point deadline) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
}
#endif

// The socket of a plain connection. Its blocking reads and writes end at
// `deadline` instead of waiting for ever, whether or not an asynchronous
// step has made the socket non-blocking; asynchronous steps go to the
// socket as they are.
class TimedSocket {
  template <class Step>
  static std::size_t or_throw(Step step) {
    beast::error_code ec;
    const std::size_t n = step(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;

  explicit TimedSocket(asio::io_context& ioc) : sock_(ioc) {}
  executor_type get_executor() noexcept { return sock_.get_executor(); }
  tcp::socket& next_layer() noexcept { return sock_; }

  steady::time_point deadline = steady::time_point::max();
  // When set, blocking reads append what they received (the opening's
  // answer, which the protocol library drops when it declines the upgrade).
  std::string* record = nullptr;

  template <class Buffers>
  std::size_t read_some(const Buffers& b, beast::error_code& ec) {
    return step<false>(b, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b, beast::error_code& ec) {
    return step<true>(b, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& b) {
    return or_throw([&](beast::error_code& ec) { return read_some(b, ec); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b) {
    return or_throw([&](beast::error_code& ec) { return write_some(b, ec); });
  }
  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& b, Handler&& h) {
    return sock_.async_read_some(b, std::forward<Handler>(h));
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& b, Handler&& h) {
    return sock_.async_write_some(b, std::forward<Handler>(h));
  }

 private:
#ifdef _WIN32
  // Windows connections never block in these (no blocking opening, no
  // write on the spot): there they are the socket's own.
  template <bool out, class Buffers>
  std::size_t step(const Buffers& b, beast::error_code& ec) {
    if constexpr (out) return sock_.write_some(b, ec);
    else return sock_.read_some(b, ec);
  }
#else
  // One read or write of what fits now, after waiting (within the
  // deadline) for the socket to be ready; never blocks in the call itself.
  template <bool out, class Buffers>
  std::size_t step(const Buffers& b, beast::error_code& ec) {
    iovec parts[16];
    msghdr m{};
    m.msg_iov = parts;
    for (auto it = asio::buffer_sequence_begin(b); it != asio::buffer_sequence_end(b) && m.msg_iovlen < 16; ++it) {
      asio::const_buffer part(*it);
      if (part.size() == 0) continue;
      parts[m.msg_iovlen].iov_base = const_cast<void*>(part.data());
      parts[m.msg_iovlen].iov_len = part.size();
      ++m.msg_iovlen;
    }
    ec = {};
    if (m.msg_iovlen == 0) return 0;
    const int fd = sock_.native_handle();
    // A read waits first: the answer rarely is there yet.
    bool ready = out;
    for (;;) {
      if (!ready) {
        pollfd p{fd, static_cast<short>(out ? POLLOUT : POLLIN), 0};
        const int n = ::poll(&p, 1, ms_until(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ec.assign(errno, boost::system::system_category()), 0;
        if (n == 0) return ec = asio::error::timed_out, 0;
      }
      const ssize_t r = out ? ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT) : ::recvmsg(fd, &m, MSG_DONTWAIT);
      if (r > 0 && !out && record) {
        std::size_t left = static_cast<std::size_t>(r);
        for (std::size_t i = 0; left > 0; ++i) {
          const std::size_t n = std::min(left, parts[i].iov_len);
          record->append(static_cast<const char*>(parts[i].iov_base), n);
          left -= n;
        }
      }
      if (r > 0 || (r == 0 && out)) return static_cast<std::size_t>(r);
      if (r == 0) return ec = asio::error::eof, 0;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return ec.assign(errno, boost::system::system_category()), 0;
      ready = false;
    }
  }
#endif

  tcp::socket sock_;
};

#ifndef _WIN32
// The status and body of an answer that declined the upgrade.
websocket::response_type declined_answer(const std::string& text) {
  beast::http::response_parser<websocket::response_type::body_type> p;
  p.eager(true);
  beast::error_code ec;
  p.put(asio::buffer(text), ec);
  if (!p.is_header_done()) return websocket::response_type{beast::http::status::unknown, 11};
  return p.release();
}
#endif

// A websocket's goodbye on this socket is the plain socket's.
template <class Handler>
void async_teardown(beast::role_type role, TimedSocket& s, Handler&& h) {
  websocket::async_teardown(role, s.next_layer(), std::forward<Handler>(h));
}

using PlainWs = websocket::stream<TimedSocket>;

// A wait shorter than this ends on its own time-out (most DevTools calls);
// a longer one sets a timer once it has lasted this long.
constexpr auto SHORT_WAIT = std::chrono::seconds(1);

// How long the closing handshake of a connection the protocol failed (a
// message over the limit) may take before the socket is simply closed.
constexpr auto CLOSING_WITHIN = std::chrono::seconds(2);

steady::time_point deadline_in(double s) {
  return steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(std::max(0.0, s)));
}

enum class Waited { done, timed_out, cancelled };

// Whether the kernel takes `bytes` more on this socket in one go: all we
// sent before has been received by the peer (`all_received`: known without
// asking) and they fit in half the send buffer. Then a blocking write never
// blocks.
bool takes_at_once(tcp::socket& s, std::size_t bytes, bool all_received) {
#ifdef _WIN32
  (void)s;
  (void)bytes;
  (void)all_received;
  return false;  // no cheap look at the send queue: such writes stay queued
#elif defined(__linux__)
  // The kernel never makes a send buffer smaller than about 4.5 KB: a
  // command below half of that needs no look at its size.
  constexpr std::size_t SURELY_FITS = 2048;
  const int fd = s.native_handle();
  int unacked = 0, room = 0;
  socklen_t len = sizeof room;
  if (!all_received && (ioctl(fd, SIOCOUTQ, &unacked) != 0 || unacked != 0)) return false;
  return bytes <= SURELY_FITS ||
         (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, &len) == 0 && bytes <= static_cast<std::size_t>(room) / 2);
#else
  (void)s;
  (void)bytes;
  (void)all_received;
  return false;
#endif
}

// An IP address and a numeric port as the one place to connect to: no
// lookup, which costs more than the rest of a local connect.
std::optional<tcp::endpoint> literal_endpoint(const std::string& host, const std::string& port) {
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  unsigned short number = 0;
  const auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec || err != std::errc() || end != port.data() + port.size() || port.empty()) return std::nullopt;
  return tcp::endpoint(address, number);
}

#ifndef _WIN32
// Connects `fd` with one blocking call that the socket's own send time-out
// ends at the deadline: a local port answers within the call, where the
// waiting way costs several more system calls. A signal that cuts it
// short leaves the connect going on; then it is waited for.
beast::error_code connect_within(int fd, const tcp::endpoint& to, steady::time_point deadline) {
  using std::chrono::microseconds;
  const auto left = std::chrono::duration_cast<microseconds>(deadline - steady::now()).count();
  if (left <= 0) return asio::error::timed_out;
  timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return {errno, boost::system::system_category()};
  if (::connect(fd, to.data(), static_cast<socklen_t>(to.size())) == 0) return {};
  if (errno == EINPROGRESS || errno == EAGAIN) return asio::error::timed_out;  // the time-out ran out
  if (errno != EINTR) return {errno, boost::system::system_category()};
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    const int ms = ms_until(deadline);
    if (ms <= 0) return asio::error::timed_out;
    const int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, boost::system::system_category()};
    if (n == 0) return asio::error::timed_out;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) return {};
    return {err, boost::system::system_category()};
  }
}
#endif

}  // namespace

std::optional<WsAddress> split_ws_url(const std::string& url) {
  WsAddress a;
  std::string rest;
  if (core::starts_with(url, "wss://")) {
    a.tls = true;
    rest = url.substr(6);
  } else if (core::starts_with(url, "ws://")) {
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  a.target = slash == std::string::npos ? "/" : rest.substr(slash);
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos || authority.find(']') != std::string::npos) {
    a.host = authority;
    a.port = a.tls ? "443" : "80";
  } else {
    a.host = authority.substr(0, colon);
    a.port = authority.substr(colon + 1);
  }
  if (a.host.empty()) return std::nullopt;
  return a;
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Every handler refers only to fields of this object, so one that runs
// late (after a wait gave up) never touches a caller's frame.
struct WsClient::Impl {
  asio::io_context ioc;
  // Made for wss:// only: a new TLS context costs more than a whole local
  // DevTools call, and those connect once per call.
  std::optional<ssl::context> tls_ctx;
  tcp::resolver resolver{ioc};
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> tls;
  std::vector<const core::StopEvent*> stop_on;
  bool open = false;

  // The wait in progress: its deadline timer and what ended it.
  asio::steady_timer timer{ioc};
  // A connection failed by the protocol (a message over the limit, a bad
  // frame) says goodbye to the peer before its read ends; a peer that never
  // answers gets the socket closed after CLOSING_WITHIN.
  asio::steady_timer closing_timer{ioc};
  bool closing_armed = false;
  bool closing_forced = false;
  std::uint64_t wait_no = 0;
  bool expired = false;
  bool woken = false;  // a wake() arrived and no read has answered it yet

  // The opening step in progress.
  bool step_done = false;
  beast::error_code step_ec;
  std::vector<tcp::endpoint> found;
  // Status 0 until the upgrade is answered: an empty reply reads as 200.
  websocket::response_type res{beast::http::status::unknown, 11};

  beast::flat_buffer buf;
  bool reading = false;
  bool read_done = false;
  bool read_text = true;  // the pending read's message came as text
  // The pending read took a ping: the library's own pong may still be on
  // its way, so nothing else may write past the queue until it ends.
  bool pinged = false;
  bool last_text = true;
  beast::error_code read_ec;
  // Nothing was written since the peer answered the opening: it has all we
  // sent, so the next write needs no look at the send queue.
  bool all_received = false;

  struct Out {
    bool ping = false;
    std::string text;
  };
  std::deque<Out> out;
  std::string in_flight;  // the message being written; untouched until its handler ran
  bool writing = false;
  beast::error_code write_ec;
  std::uint64_t pongs = 0;

  // Last: they end first, so no stop event posts into a dead io_context.
  std::vector<core::StopEvent::Listener> listeners;

  // Calls `f` with the stream in use (wss or ws).
  template <class F>
  decltype(auto) on(F&& f) {
    if (tls) return f(*tls);
    return f(*plain);
  }
  tcp::socket& lowest() { return tls ? tls->next_layer().next_layer() : plain->next_layer().next_layer(); }

  bool stopped() const {
    return std::any_of(stop_on.begin(), stop_on.end(), [](const core::StopEvent* e) { return e->is_set(); });
  }

  // From any thread: ends the wait in progress (or the next) once.
  void nudge() {
    asio::post(ioc, [this] { woken = true; });
  }

  // Runs handlers until `done` holds, the deadline passes, a stop event is
  // set or (with `wake_ends`) a wake() arrives. Each turn is one blocking
  // wait on the socket that only an event ends: within SHORT_WAIT the
  // wait's own time-out, past it a timer at the deadline. Nothing wakes it
  // on a schedule.
  template <class Done>
  Waited run_until(Done done, steady::time_point deadline, bool wake_ends) {
    if (done()) return Waited::done;
    const std::uint64_t me = ++wait_no;
    expired = false;
    bool armed = false;
    const auto short_end = std::min(deadline, steady::now() + SHORT_WAIT);
    Waited how = Waited::done;
    bool polled = false;
    while (!done()) {
      if (stopped()) {
        how = Waited::cancelled;
        break;
      }
      const auto now = steady::now();
      if (expired || now >= deadline || (wake_ends && woken)) {
        // A short wait that began late on a busy machine still takes what
        // has already arrived before it times out.
        if (!polled && !(wake_ends && woken)) {
          polled = true;
          if (ioc.stopped()) ioc.restart();
          ioc.poll();
          watch_closing();
          continue;
        }
        how = Waited::timed_out;
        break;
      }
      if (ioc.stopped()) ioc.restart();
      if (now < short_end) {
        ioc.run_one_until(short_end);
      } else {
        if (!armed) {
          armed = true;
          timer.expires_at(deadline);
          timer.async_wait([this, me](beast::error_code e) {
            if (!e && me == wait_no) expired = true;
          });
        }
        ioc.run_one();
      }
      watch_closing();
    }
    if (armed && !expired) timer.cancel();  // its handler runs, harmlessly, in a later wait
    return how;
  }

  // The protocol library leaves the open state on its own only to close:
  // from then on the peer has CLOSING_WITHIN to finish.
  void watch_closing() {
    if (closing_armed || !open || !reading || on([](auto& ws) { return ws.is_open(); })) return;
    closing_armed = true;
    closing_timer.expires_after(CLOSING_WITHIN);
    closing_timer.async_wait([this](beast::error_code e) {
      if (e) return;
      closing_forced = true;
      beast::error_code ignored;
      lowest().close(ignored);
    });
  }

  // Starts the next queued message or ping when nothing is on its way.
  void pump() {
    if (writing || out.empty() || write_ec || !open) return;
    Out next = std::move(out.front());
    out.pop_front();
    writing = true;
    all_received = false;
    if (next.ping) {
      on([&](auto& ws) {
        ws.async_ping({}, [this](beast::error_code e) {
          writing = false;
          if (e) write_ec = e;
          else pump();
        });
      });
      return;
    }
    in_flight = std::move(next.text);
    on([&](auto& ws) {
      ws.async_write(asio::buffer(in_flight), [this](beast::error_code e, std::size_t) {
        writing = false;
        if (e) write_ec = e;
        else pump();
      });
    });
  }

  // Writes `text` on the spot when nothing else can be writing and the
  // kernel takes it whole: no handler is left queued, so the reply's wait
  // is the call's only one (a queued completion makes the socket library
  // look at the socket once without waiting before it sleeps). False: not
  // written, to be queued. Over TLS the encryption layer's state is shared
  // with the pending read, so those writes always go through the queue.
  bool write_now(const std::string& text) {
    if (!plain || !open || writing || !out.empty() || write_ec || pinged || !plain->is_open()) return false;
    // 14: the largest client frame header
    if (!takes_at_once(lowest(), text.size() + 14, std::exchange(all_received, false))) return false;
    beast::error_code ec;
    plain->next_layer().deadline = steady::now();  // it fits: never a wait
    plain->write(asio::buffer(text), ec);
    if (ec) write_ec = ec;
    return true;
  }

  // Closes the socket and lets every pending handler finish.
  void shut() noexcept {
    beast::error_code ec;
    resolver.cancel();
    timer.cancel();
    closing_timer.cancel();
    if (plain || tls) {
      // Pending operations are cancelled before the shutdown: where sends
      // are overlapped I/O (Windows), a shutdown with a send still pending
      // can be held until that send ends, which a peer that takes nothing
      // never lets happen; the run below would then wait until it leaves.
      lowest().cancel(ec);
      lowest().shutdown(tcp::socket::shutdown_both, ec);
      lowest().close(ec);
    }
    try {
      ioc.restart();
      ioc.run();
    } catch (...) {
      // noexcept: a handler that throws while the socket closes must not end the program
    }
    open = false;
    reading = false;
    writing = false;
    out.clear();
  }

  // Waits for the opening step started just before; throws on failure.
  void finish_step(steady::time_point deadline, const char* timed_out, const std::string& prefix = {}) {
    const Waited w = run_until([this] { return step_done; }, deadline, false);
    if (w != Waited::done) {
      shut();
      throw std::runtime_error(w == Waited::cancelled ? "cancelled" : timed_out);
    }
    check_step(prefix);
  }

  // Throws when the opening step ended with an error.
  void check_step(const std::string& prefix = {}) {
    if (step_ec) {
      std::string text = prefix + step_ec.message();
      if (res.result_int() != 0)
        text += " (HTTP " + std::to_string(res.result_int()) + ": " + core::trim(res.body()) + ")";
      shut();
      throw std::runtime_error(text);
    }
    step_done = false;
  }

  // A send that failed because the connection is closing after a read
  // failed says why the read failed (a message over the limit) rather than
  // that it was cancelled.
  [[noreturn]] void fail_sending() {
    if (write_ec == asio::error::operation_aborted && reading && !read_done)
      run_until([this] { return read_done; }, steady::now() + 2 * CLOSING_WITHIN, false);
    if (read_done && read_ec) fail(read_ec);
    fail(write_ec);
  }

#ifndef _WIN32
  // Tries each address in turn with a blocking connect; throws as
  // finish_step does.
  void connect_blocking(steady::time_point deadline) {
    beast::error_code last = asio::error::host_not_found;
    for (const auto& to : found) {
      auto& s = lowest();
      beast::error_code ec;
      if (s.is_open()) s.close(ec);
      s.open(to.protocol(), ec);
      if (!ec) ec = connect_within(s.native_handle(), to, deadline);
      if (!ec) return;
      last = ec;
      if (ec == asio::error::timed_out) break;
    }
    shut();
    throw std::runtime_error(last == asio::error::timed_out ? std::string("connect timed out") : last.message());
  }
#endif

  [[noreturn]] void fail(const beast::error_code& ec) {
    std::string text = closing_forced ? "the peer left the closing handshake unanswered" : ec.message();
    shut();
    throw std::runtime_error(text);
  }
};

// No Impl until the first connect: its event loop costs a few system calls
// to make and to end, and most clients connect once.
WsClient::WsClient() = default;
WsClient::~WsClient() { close(); }

bool WsClient::is_open() const { return impl_ && impl_->open; }

void WsClient::connect(const std::string& ws_url, double timeout_s, WsOptions options) {
  close();
  platform::openssl_init();
  {
    auto fresh = std::make_unique<Impl>();
    std::lock_guard g(impl_m_);
    impl_.swap(fresh);
  }  // the old connection ends here, outside the lock
  auto& im = *impl_;
  im.stop_on = options.stop_on;
  for (const auto* e : im.stop_on) im.listeners.push_back(e->listen([&im] { im.nudge(); }));
  const auto deadline = deadline_in(timeout_s);
  auto a = split_ws_url(ws_url);
  if (!a) throw std::runtime_error("unsupported address: " + core::utf8_cut(ws_url, 80));
  beast::error_code ec;
  if (a->tls) {
    auto& ctx = im.tls_ctx.emplace(ssl::context::tls_client);
    ctx.set_verify_mode(ssl::verify_peer);
    if (!options.ca_file.empty()) {
      ctx.load_verify_file(options.ca_file, ec);
      if (ec) throw std::runtime_error("certificate authorities: " + ec.message());
    } else if (!trust_system_roots(ctx.native_handle())) {
      throw std::runtime_error("certificate authorities: the system's cannot be read");
    }
    im.tls = std::make_unique<TlsWs>(im.ioc, ctx);
    auto& stream = im.tls->next_layer();
    if (!is_ip_literal(a->host)) SSL_set_tlsext_host_name(stream.native_handle(), a->host.c_str());
    stream.set_verify_callback(ssl::host_name_verification(a->host));
  } else {
    im.plain = std::make_unique<PlainWs>(im.ioc);
  }

  if (auto literal = literal_endpoint(a->host, a->port)) {
    im.found.assign(1, *literal);
  } else {
    im.resolver.async_resolve(a->host, a->port, [&im](beast::error_code e, tcp::resolver::results_type r) {
      im.step_ec = e;
      for (const auto& entry : r) im.found.push_back(entry.endpoint());
      im.step_done = true;
    });
    im.finish_step(deadline, "name lookup timed out");
  }

#ifndef _WIN32
  // Only the deadline may end this wait: one blocking call. A stop event
  // must end it at once, so with those the connect waits in the loop.
  if (im.stop_on.empty()) {
    im.connect_blocking(deadline);
  } else
#endif
  {
    asio::async_connect(im.lowest(), im.found, [&im](beast::error_code e, const tcp::endpoint&) {
      im.step_ec = e;
      im.step_done = true;
    });
    im.finish_step(deadline, "connect timed out");
  }
  if (im.tls) {
    im.tls->next_layer().async_handshake(ssl::stream_base::client, [&im](beast::error_code e) {
      im.step_ec = e;
      im.step_done = true;
    });
    im.finish_step(deadline, "TLS handshake timed out", "TLS: ");
  }
  // A page script is sent in several segments: without this the second one
  // waits for the browser's delayed acknowledgement (about 40 ms a call).
  beast::error_code nd_ec;
  im.lowest().set_option(tcp::no_delay(true), nd_ec);
  im.on([&](auto& ws) {
    ws.read_message_max(options.max_message);
    ws.auto_fragment(false);
    ws.text(true);
    ws.set_option(websocket::stream_base::decorator(
        [origin = options.origin, ua = options.user_agent](websocket::request_type& req) {
          req.set(beast::http::field::user_agent, ua);
          if (!origin.empty()) req.set(beast::http::field::origin, origin);
        }));
    // A pong ends a read like wake(): its caller keeps the ping's time.
    ws.control_callback([&im](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) im.pinged = true;
      if (kind != websocket::frame_type::pong) return;
      ++im.pongs;
      im.woken = true;
    });
  });
#ifndef _WIN32
  if (im.plain && im.stop_on.empty()) {
    // Nothing but the deadline may end it: the upgrade in blocking steps,
    // the request written and its answer read with no loop in between.
    auto& sock = im.plain->next_layer();
    std::string answer;
    sock.deadline = deadline;
    sock.record = &answer;
    im.plain->handshake(im.res, a->host + ":" + a->port, a->target, im.step_ec);
    sock.record = nullptr;
    if (im.step_ec == asio::error::timed_out) {
      im.shut();
      throw std::runtime_error("handshake timed out");
    }
    if (im.step_ec == websocket::error::upgrade_declined) im.res = declined_answer(answer);
    im.check_step();
  } else
#endif
  {
    im.on([&](auto& ws) {
      ws.async_handshake(im.res, a->host + ":" + a->port, a->target, [&im](beast::error_code e) {
        im.step_ec = e;
        im.step_done = true;
      });
    });
    im.finish_step(deadline, "handshake timed out");
  }
  im.open = true;
  im.all_received = true;
}

void WsClient::send(std::string text) {
  if (!is_open()) return;
  auto& im = *impl_;
  if (im.write_now(text)) return;
  im.out.push_back({false, std::move(text)});
  im.pump();
}

void WsClient::ping() {
  if (!is_open()) return;
  auto& im = *impl_;
  im.out.push_back({true, {}});
  im.pump();
}

bool WsClient::sending() const { return impl_ && (impl_->writing || !impl_->out.empty()); }

std::uint64_t WsClient::pongs() const { return impl_ ? impl_->pongs : 0; }

void WsClient::write(const std::string& text, double timeout_s) {
  if (!is_open()) throw std::runtime_error("connection closed");
  auto& im = *impl_;
  if (im.write_now(text)) {
    if (im.write_ec) im.fail_sending();
    return;
  }
  if (!sending() && !im.write_ec) {
    // Nothing ahead of it: written from the caller's text, no copy (page
    // scripts are large). The wait below, or shut() when it gives up, lets
    // the handler run before the text can go.
    im.writing = true;
    im.all_received = false;
    im.on([&](auto& ws) {
      ws.async_write(asio::buffer(text), [&im](beast::error_code e, std::size_t) {
        im.writing = false;
        if (e) im.write_ec = e;
        else im.pump();
      });
    });
  } else {
    send(text);
  }
  const Waited w = im.run_until([&] { return !sending() || im.write_ec; }, deadline_in(timeout_s), false);
  if (im.write_ec) im.fail_sending();
  if (w != Waited::done) {
    im.shut();
    throw std::runtime_error(w == Waited::cancelled ? "cancelled" : "send timed out");
  }
}

std::optional<std::string> WsClient::read(double timeout_s) {
  if (!is_open()) throw std::runtime_error("connection closed");
  auto& im = *impl_;
  if (im.write_ec) im.fail_sending();
  if (!im.reading) {
    im.reading = true;
    im.read_done = false;
    im.all_received = false;  // a read answers pings on its own
    im.on([&](auto& ws) {
      ws.async_read(im.buf, [&im, &ws](beast::error_code e, std::size_t) {
        im.read_ec = e;
        im.read_text = ws.got_text();
        im.read_done = true;
        im.pinged = false;  // the read ends only after its pongs are out
      });
    });
  }
  im.run_until([&] { return im.read_done || im.write_ec; }, deadline_in(timeout_s), true);
  if (im.write_ec) im.fail_sending();
  if (!im.read_done) {
    im.woken = false;
    return std::nullopt;
  }
  im.reading = false;
  if (im.read_ec) im.fail(im.read_ec);
  std::string msg = beast::buffers_to_string(im.buf.data());
  im.buf.consume(im.buf.size());
  im.last_text = im.read_text;
  return msg;
}

bool WsClient::last_was_text() const { return !impl_ || impl_->last_text; }

void WsClient::wake() {
  std::lock_guard g(impl_m_);
  if (impl_) impl_->nudge();
}

void WsClient::close() noexcept {
  if (impl_ && (impl_->open || impl_->reading || impl_->writing)) impl_->shut();
}

}  // namespace brisquel::net
