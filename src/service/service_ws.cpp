#include "service/service_ws.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/canonical.h"
#include "core/jsonx.h"
#include "core/text.h"
#include "service/api.h"

namespace brisquel::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Real-time bound of the TCP connect, the TLS and the WebSocket handshakes.
constexpr auto OPEN_TIMEOUT = std::chrono::seconds(10);
// One turn of the link's loop: how long handlers may run before the thread
// looks at the clock, the stop event and the waiting report again.
constexpr auto TURN = std::chrono::milliseconds(5);

struct WsAddress {
  bool tls = false;
  std::string host, port, target;
};

std::optional<WsAddress> split(const std::string& url) {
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
  auto slash = rest.find('/');
  std::string hostport = rest.substr(0, slash);
  a.target = slash == std::string::npos ? "/" : rest.substr(slash);
  auto colon = hostport.rfind(':');
  if (colon != std::string::npos && hostport.find(']') == std::string::npos) {
    a.host = hostport.substr(0, colon);
    a.port = hostport.substr(colon + 1);
  } else {
    a.host = hostport;
    a.port = a.tls ? "443" : "80";
  }
  if (a.host.empty()) return std::nullopt;
  return a;
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

struct ServiceSocket::Link {
  asio::io_context io;
  const core::Worker::Run* run = nullptr;
  std::uint64_t gen = 0;  // close_gen_ when the link began
  std::string host;       // as sent in the Host header
  std::string target;

  // Runs handlers until `done`; false when the link must end first.
  template <class Self>
  bool drive(Self& self, const bool& done) {
    while (!done) {
      if (!run->current() || self.close_gen_.load() != gen) return false;
      io.restart();
      io.run_for(TURN);
    }
    return true;
  }
};

ServiceSocket::ServiceSocket(Hooks hooks) : hooks_(std::move(hooks)), worker_(hooks_.clock) {}

ServiceSocket::~ServiceSocket() { worker_.stop(); }

core::Clock& ServiceSocket::clk() const { return hooks_.clock ? *hooks_.clock : core::clock(); }

void ServiceSocket::start() {
  if (started_.exchange(true)) return;
  ok_ = false;
  worker_.start([this](const core::Worker::Run& r) { run(r); });
}

void ServiceSocket::close() {
  ok_ = false;
  ++close_gen_;
}

std::string ServiceSocket::url_for(const std::string& base) {
  std::string rest = base;
  auto sep = rest.find("://");
  if (sep != std::string::npos) rest = rest.substr(sep + 3);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return (core::starts_with(base, "https") ? "wss://" : "ws://") + rest + "/ws";
}

void ServiceSocket::offer_report(const nlohmann::json& report) {
  if (!ok_) return;
  std::string key = core::canonical_json(report);
  nlohmann::json frame = report;
  frame["t"] = "report";
  const double now = clk().now();
  std::lock_guard g(report_m_);
  if (key == last_key_ && now - last_at_ < REPORT_REPEAT) return;
  pending_ = frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  last_key_ = std::move(key);
  last_at_ = now;
}

std::optional<std::string> ServiceSocket::take_report() {
  std::lock_guard g(report_m_);
  std::optional<std::string> out;
  out.swap(pending_);
  return out;
}

void ServiceSocket::run(const core::Worker::Run& run) {
  double wait = BACKOFF_FIRST;
  while (run.current()) {
    while (hooks_.token().empty()) {
      if (run.sleep(core::Seconds(1))) return;
    }
    const double started = clk().now();
    const auto gen = close_gen_.load();
    try {
      connect_once(run, gen);
    } catch (...) {
      // A link that broke in an unforeseen way is retried like any other.
    }
    ok_ = false;
    if (!run.current()) return;
    // A link closed on purpose (a new session) opens again at once with the
    // new token; only links that failed or broke count toward the back-off.
    if (close_gen_.load() != gen) continue;
    wait = clk().now() - started > LONG_LINK ? BACKOFF_FIRST : std::min(BACKOFF_MAX, wait * 2);
    if (run.sleep(core::Seconds(wait))) return;
  }
}

bool ServiceSocket::connect_once(const core::Worker::Run& run, std::uint64_t gen) {
  auto bases = api::candidates();
  if (bases.empty()) return false;
  auto addr = split(url_for(bases.front()));
  if (!addr) return false;

  Link link;
  link.run = &run;
  link.gen = gen;
  link.host = addr->host + ":" + addr->port;
  link.target = addr->target;

  beast::error_code ec;
  tcp::resolver resolver(link.io);
  bool resolved = false;
  tcp::resolver::results_type found;
  resolver.async_resolve(addr->host, addr->port, [&](beast::error_code e, tcp::resolver::results_type r) {
    ec = e;
    found = std::move(r);
    resolved = true;
  });
  if (!link.drive(*this, resolved) || ec) return false;

  auto open_tcp = [&](beast::tcp_stream& s) {
    bool done = false;
    s.expires_after(OPEN_TIMEOUT);
    s.async_connect(found, [&](beast::error_code e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    return link.drive(*this, done) && !ec;
  };

  if (addr->tls) {
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    const std::string ca = api::ca_file();
    if (!ca.empty()) {
      ctx.load_verify_file(ca, ec);
      if (ec) return false;
    } else {
      ctx.set_default_verify_paths(ec);
    }
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(link.io, ctx);
    if (!is_ip_literal(addr->host)) SSL_set_tlsext_host_name(ws.next_layer().native_handle(), addr->host.c_str());
    ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(addr->host));
    if (!open_tcp(beast::get_lowest_layer(ws))) return false;
    bool done = false;
    ws.next_layer().async_handshake(asio::ssl::stream_base::client, [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    if (!link.drive(*this, done) || ec) {
      beast::get_lowest_layer(ws).close();
      return false;
    }
    hold(ws, link);
  } else {
    websocket::stream<beast::tcp_stream> ws(link.io);
    if (!open_tcp(beast::get_lowest_layer(ws))) return false;
    hold(ws, link);
  }
  return true;
}

template <class WS>
void ServiceSocket::hold(WS& ws, Link& link) {
  // Every handler refers to these; they outlive the teardown below.
  beast::error_code ec;
  bool ended = false;    // the link failed, closed or was refused
  bool pong_seen = false;
  bool writing = false;  // one write, ping or close at a time
  bool reading = false;
  std::deque<std::string> out;
  beast::flat_buffer buf;
  std::function<void()> read_next;

  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = OPEN_TIMEOUT;
  limits.idle_timeout = websocket::stream_base::none();  // pings below run on the clock
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  ws.set_option(websocket::stream_base::decorator(
      [ua = api::ua()](websocket::request_type& req) { req.set(http::field::user_agent, ua); }));

  bool opened = false;
  bool handshaking = true;
  ws.async_handshake(link.host, link.target, [&](beast::error_code e) {
    ec = e;
    opened = true;
    handshaking = false;
  });
  if (link.drive(*this, opened) && !ec) {
    ws.text(true);
    ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) pong_seen = true;
    });
    {
      std::lock_guard g(report_m_);
      last_key_.clear();  // the first report on a new link goes out at once
      pending_.reset();
    }

    out.push_back(nlohmann::json{{"t", "auth"}, {"token", hooks_.token()}}.dump());

    read_next = [&] {
      reading = true;
      ws.async_read(buf, [&](beast::error_code e, std::size_t) {
        reading = false;
        if (e) {
          ended = true;
          return;
        }
        if (ws.got_text()) {
          nlohmann::json frame = core::jsonx::parse(beast::buffers_to_string(buf.data()));
          if (frame.is_object()) {
            const auto* t = core::jsonx::get(frame, "t");
            if (t && t->is_string() && *t == "auth") {
              ok_ = core::jsonx::is_true(frame, "ok");
              if (!ok_) ended = true;  // refused: reconnect after the back-off
            } else {
              try {
                if (hooks_.on_frame) hooks_.on_frame(frame);
              } catch (...) {
                // A frame that cannot be applied changes nothing.
              }
            }
          }
        }
        buf.consume(buf.size());
        if (!ended) read_next();
      });
    };
    read_next();

    double last_ping = clk().now();
    std::optional<double> ping_at;
    while (!ended && link.run->current() && close_gen_.load() == link.gen) {
      const double now = clk().now();
      if (ping_at && pong_seen) {
        ping_at.reset();
        last_ping = now;
      }
      if (ping_at && now - *ping_at >= PONG_WITHIN) break;  // the peer no longer answers
      if (!writing) {
        if (out.empty() && ok_)
          if (auto r = take_report()) out.push_back(std::move(*r));
        if (!out.empty()) {
          auto text = std::make_shared<std::string>(std::move(out.front()));
          out.pop_front();
          writing = true;
          ws.async_write(asio::buffer(*text), [&, text](beast::error_code e, std::size_t) {
            writing = false;
            if (e) {
              ok_ = false;  // the report rides on the heartbeats from now on
              ended = true;
            }
          });
        } else if (!ping_at && now - last_ping >= PING_EVERY) {
          writing = true;
          pong_seen = false;
          ping_at = now;
          ws.async_ping({}, [&](beast::error_code e) {
            writing = false;
            if (e) ended = true;
          });
        }
      }
      link.io.restart();
      link.io.run_for(TURN);
    }
  }
  ok_ = false;
  // Closing the socket under the stream completes every operation still
  // waiting; their handlers refer to this frame, so they run before it goes.
  // (The stream's own timers may stay armed; they refer to nothing here.)
  beast::get_lowest_layer(ws).close();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while ((handshaking || reading || writing) && std::chrono::steady_clock::now() < give_up) {
    link.io.restart();
    link.io.run_for(TURN);
  }
}

}  // namespace brisquel::service
